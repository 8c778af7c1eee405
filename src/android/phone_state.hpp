// The phone state's transitions as pure decisions: what a `start` does with
// the state it finds, what it does after a run, and how `restart_phone` and
// `set_emulator_prefs` move the state of a running or resting phone. The
// callers hold the `phone_state` lock and carry the decisions out.
#pragma once

#include <optional>
#include <string_view>

#include "state/emulator_prefs.hpp"
#include "state/shared_state.hpp"

namespace orvane {

inline constexpr std::string_view kPhoneBusyText = "手机正在连接";

// Steps 2-3 of a start: refused while a session runs or a request waits;
// otherwise the state becomes `active`, and the first run restarts the
// emulator when the state was `restart_pending`.
struct StartDecision {
    bool refused = false;
    bool restart = false;
};
StartDecision decide_start(PhoneState current);

// After a run: run again with a restart or a reconnect, or finish.
enum class AfterRun { restart, reconnect, finish };
AfterRun decide_after_run(PhoneState current, bool quitting);

// How a new emulator record differs from the stored one.
enum class PrefsChange { none, stream_only, restart };
PrefsChange compare_emulator_prefs(const EmulatorPrefs& stored, const EmulatorPrefs& incoming);

// set_emulator_prefs once the record is saved (or nothing differed).
struct PrefsOutcome {
    PhoneState to;
    bool shut_down_stream = false;
    std::string_view answer;  // "saved", "restarting", "reconnecting", "unchanged"
};
PrefsOutcome decide_prefs_change(PhoneState from, PrefsChange change);

// restart_phone while not quitting. `ask_page`: a resting phone, where the
// command checks the SDK, sends `restart-phone` and then sets
// `restart_pending`; otherwise `to` and `shut_down_stream` apply and `error`,
// when set, is the answer.
struct RestartOutcome {
    bool ask_page = false;
    PhoneState to = PhoneState::idle;
    bool shut_down_stream = false;
    std::optional<std::string_view> error;
};
RestartOutcome decide_restart_phone(PhoneState from, bool stream_stored);

}  // namespace orvane
