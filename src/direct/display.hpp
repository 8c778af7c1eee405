// The display half of a phone session. The session calls run_display once the
// device is booted and set up; it blocks the session's thread for as long as
// the picture lasts, then undoes what it set up and returns.
//
// It lives here, above both pipelines: the scrcpy pipeline (stream/) and the
// direct pipeline (direct/) share the server launch and its clean-up.
#pragma once

#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

// Runs one display of the device `serial` with the page's two channels. Ok
// when a restart or reconnect request was seen before the sockets were
// published, or when the direct stream ended well; otherwise the text of
// whatever ended the run (a read error once another thread has shut the
// published stream socket down: the session then decides by phone_state).
Status run_display(const shell::App& app, std::string_view serial, shell::Channel video,
                   shell::Channel audio);

}  // namespace orvane
