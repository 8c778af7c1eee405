// What the steps on a booted device need around them: where the SDK and the
// data live, whether the program quits, where a stage text and a warning
// line go, and the clock the waits use (tests pass a clock of their own).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "android/process_helpers.hpp"
#include "platform/os.hpp"

namespace orvane {

struct SessionClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// The steady clock and a real sleep.
SessionClock real_session_clock();

// Whole seconds from `start` to now on the clock.
long long elapsed_seconds(const SessionClock& clock, std::chrono::steady_clock::time_point start);

struct DeviceEnv {
    os::Path sdk_root;
    os::Path data_root;
    const std::atomic<bool>* quitting = nullptr;
    std::function<void(std::string_view)> stage;  // `stage` to the phone page
    std::function<void(std::string_view)> warn;   // one line to standard error
    SessionClock clock;

    bool quit_requested() const { return quitting && quitting->load(); }
    // The quick-query limits, stopped by the quit: a quit starts no further
    // tool and ends the running one.
    ToolLimits tools() const {
        ToolLimits limits;
        limits.stop = quitting;
        return limits;
    }
};

// Writes the text and a line break to standard error.
void warn_to_stderr(std::string_view line);

}  // namespace orvane
