// A check run whenever a thread other than the main one is about to block
// until the main thread has run a task. Builds that check lock ranks install
// one that aborts when the caller holds a ranked lock: the main thread may
// need that lock, and both would then wait for ever.
#pragma once

namespace orvane::shell {

using MainWaitCheck = void (*)();
void set_main_wait_check(MainWaitCheck check);

}  // namespace orvane::shell
