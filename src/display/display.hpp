// The display half of a phone session. The session calls run_display once the
// device is booted and set up; it blocks the session's thread for as long as
// the picture lasts, then undoes what it set up and returns.
//
// It lives here, above both pipelines: the scrcpy pipeline (scrcpy/) and the
// direct pipeline (direct/) share the server launch and its clean-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "direct/discovery.hpp"
#include "direct/raw_frame.hpp"
#include "platform/result.hpp"
#include "scrcpy/scrcpy_server.hpp"
#include "scrcpy/server_socket.hpp"
#include "shell/message_sink.hpp"
#include "shell/shell.hpp"
#include "state/shared_state.hpp"

namespace orvane {

// Runs one display of the device `serial` with the page's two channels. Ok
// when a restart or reconnect request was seen before the sockets were
// published, or when the direct stream ended well; otherwise the text of
// whatever ended the run (a read error once another thread has shut the
// published stream socket down: the session then decides by phone_state).
Status run_display(const shell::App& app, std::string_view serial, shell::Channel video,
                   shell::Channel audio);

// What a display run reaches besides Shared: the program's own by default
// (default_display_services), stand-ins in tests.
struct DisplayServices {
    std::optional<std::string_view> server_package;
    std::uint32_t process_id = 0;
    std::function<std::optional<EmulatorEndpoint>(std::uint16_t console_port)> find_endpoint;
    // `stage` "正在显示手机…" to all windows, then `emulator-status` with the
    // pipeline's status text to "settings"; failures are ignored.
    std::function<void(std::string_view status)> announce;
    // false once the page that handed over the channels is gone.
    std::function<bool()> page_present;
    ServerConnectTiming timing;
};
DisplayServices default_display_services(const shell::App& app, const shell::Channel& video,
                                         const shell::Channel& audio);

// The console port of an "emulator-<port>" serial: an optional "+" and only
// decimal digits, at most 65535.
std::optional<std::uint16_t> emulator_console_port(std::string_view serial);

// run_display with the services given and the channels as sinks.
Status run_display_with(Shared& shared, std::string_view serial, FrameSink video, MessageSink audio,
                        const DisplayServices& services);

}  // namespace orvane
