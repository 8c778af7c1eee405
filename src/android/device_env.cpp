/*
 * Supplies the real clock, the elapsed-time helper and the standard error writer that a DeviceEnv
 * can be filled with.
 */
#include "android/device_env.hpp"

#include <cstdio>
#include <string>
#include <thread>

namespace orvane {

SessionClock real_session_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

long long elapsed_seconds(const SessionClock& clock, std::chrono::steady_clock::time_point start) {
    // The cast truncates, so 4.9 s counts as 4.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
}

void warn_to_stderr(std::string_view line) {
    std::string text(line);
    // Text and line break go out in one write, which helps to keep lines from several threads
    // whole.
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orvane
