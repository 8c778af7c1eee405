// The phone session: one `start` call brings the phone up (SDK, emulator,
// boot wait with its two retries, device set-up, home-screen app) and then
// runs the display until the stream ends; a restart or reconnect requested
// meanwhile runs the session again within the same call.
//
// Threads: start_blocking occupies one blocking-pool thread for the whole
// call. It holds `phone_state` only for its short decisions, never across a
// run; the run holds a lock of Shared only around short steps (see the .cpp),
// and never waits for the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "android/device_env.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/emulator_prefs.hpp"
#include "state/shared_state.hpp"

namespace orvane {

// What the session calls outside its own folder, and its clock. main stores
// the program's in the state store; tests store stand-ins.
struct SessionServices {
    // Downloads, checks and unpacks the missing SDK components.
    std::function<Status(const shell::App&, const os::Path& sdk_root, AndroidImage)> prepare_sdk;
    // Shows the phone until the stream ends.
    std::function<Status(const shell::App&, const std::string& serial, const shell::Channel& video,
                         const shell::Channel& audio)>
        run_display;
    SessionClock clock;
};

// The services of this folder; run_display answers that the display is not
// part of this build (main supplies it).
SessionServices default_session_services();
// The stored services, with any missing member taken from the defaults.
SessionServices session_services(const shell::App& app);

// One run's request; lives on start_blocking's stack.
struct SessionRequest {
    Shared& shared;
    bool reconnect = false;
    shell::App app;
    bool restart = false;
    // restart_pending when the run's emulator stop failed, or when a restart
    // run failed with no emulator of its own left running.
    PhoneState final_state = PhoneState::idle;
    bool prepare = false;
    shell::Channel video;
    shell::Channel audio;
};

// One run of the session; ends when the display ends or a phase fails.
Status run_phone_session(SessionRequest& request, const SessionServices& services);

// The body of `start`: the phone state machine around the runs. `run` is
// run_phone_session unless a test passes its own. phone_state is always left
// as this function decides, also when a run throws.
using SessionRun = std::function<Status(SessionRequest&)>;
Status start_blocking(const shell::App& app, bool prepare, const shell::Channel& video, const shell::Channel& audio,
                      const SessionRun& run);
Status start_blocking(const shell::App& app, bool prepare, const shell::Channel& video, const shell::Channel& audio);

// The boot wait's limits.
inline constexpr std::chrono::seconds kBootLimit{210};
inline constexpr std::chrono::milliseconds kBootPoll{850};

}  // namespace orvane
