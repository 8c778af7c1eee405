// Tests wait for a condition with a deadline, never for a fixed time: the
// condition is looked at every few milliseconds until it holds or time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace orvane::testing
