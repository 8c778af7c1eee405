// One running instance per data root. The running instance holds the lock on
// `instance.lock` for its whole life; a second start writes the marker
// `activate` ("show") for it and ends with exit code 0. While a `quitting`
// marker says the running instance is on its way out, a new start waits for
// the lock instead of handing over.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "state/marker_files.hpp"

namespace orvane {

inline constexpr std::chrono::milliseconds quitting_wait_limit{25000};
inline constexpr std::chrono::milliseconds quitting_retry_interval{200};
inline constexpr std::chrono::milliseconds marker_gone_grace{2000};

// The monotonic clock and sleep of the wait; tests give a fake pair.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
WaitClock host_wait_clock();

enum class InstanceClaim {
    obtained,   // this process is the running instance
    hand_over,  // another instance runs: ask it to show itself
};

// The decision of the claim: one lock attempt; when refused while a quitting
// marker exists, an attempt every 200 ms until the lock is obtained, 25 s have
// passed, or the marker has been gone for 2 s (the moment it was first seen
// gone stays in force when it reappears). A lock failure other than "held by
// another instance" ends the claim with its error: it never hands over.
Result<InstanceClaim, std::string> await_instance_lock(const std::function<os::OsResult<void>()>& try_lock,
                                                       const std::function<bool()>& quitting_marker_exists,
                                                       const WaitClock& clock);

// Opens and locks <data_root>/instance.lock and deletes a stale `quitting`
// marker, giving the open lock file, which must stay open for the life of the
// process. When another instance runs, hands over (ending this process with
// exit code 0). The error is the system's text; the caller ends start-up with it.
Result<os::LockFile, std::string> claim_single_instance(const os::Path& data_root,
                                                        const WaitClock& clock = host_wait_clock());

// Writes `activate` with "show" and ends the process at once with exit code 0.
// Returns only when the marker could not be written: the lock file is closed
// and the write's error given.
std::string hand_over(const os::Path& data_root, os::LockFile& lock);

}  // namespace orvane
