/*
 * Decides whether this start becomes the running instance or passes its request to the one already
 * there. claim_single_instance opens the lock file in the data folder, await_instance_lock tries
 * it and waits while the holder is quitting, and hand_over leaves a marker and ends the process.
 * The caller gets back either the held lock or an error text.
 */
#include "main/single_instance.hpp"

#include <thread>

namespace orvane {

WaitClock host_wait_clock() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

Result<InstanceClaim, std::string> await_instance_lock(const std::function<os::OsResult<void>()>& try_lock,
                                                       const std::function<bool()>& quitting_marker_exists,
                                                       const WaitClock& clock) {
    // Held by another instance: keep going. Anything else: stop with it.
    auto attempt = [&]() -> std::optional<Result<InstanceClaim, std::string>> {
        // An empty result means another instance holds the lock; success and any other error are
        // both final answers.
        auto r = try_lock();
        if (r) return Result<InstanceClaim, std::string>(InstanceClaim::obtained);
        if (r.error().kind != os::ErrorKind::lock_held) return Result<InstanceClaim, std::string>(err(r.error().text));
        return std::nullopt;
    };

    if (auto r = attempt()) return *r;
    // A holder that is not quitting gets the request at once, without waiting.
    if (!quitting_marker_exists()) return InstanceClaim::hand_over;

    const auto deadline = clock.now() + quitting_wait_limit;
    std::optional<std::chrono::steady_clock::time_point> gone_since;
    for (;;) {
        if (clock.now() >= deadline) return InstanceClaim::hand_over;
        clock.sleep(quitting_retry_interval);
        // The lock is tried before the marker is looked at, so a lock freed during the sleep is
        // taken even if the marker is still there.
        if (auto r = attempt()) return *r;
        if (quitting_marker_exists()) continue;
        auto now = clock.now();
        // quit_blocking removes the marker before its process ends, so a missing marker starts a
        // grace period instead of an immediate hand-over.
        if (!gone_since) gone_since = now;
        if (now - *gone_since >= marker_gone_grace) return InstanceClaim::hand_over;
    }
}

Result<os::LockFile, std::string> claim_single_instance(const os::Path& data_root, const WaitClock& clock) {
    auto lock = os::LockFile::open(data_root / os::path_from_utf8(instance_lock_name));
    if (!lock) return err(lock.error().text);
    const os::Path quitting = data_root / os::path_from_utf8(quitting_marker_name);
    auto claim = await_instance_lock([&] { return lock->try_lock(); },
                                     [&] { return os::file_attributes(quitting).ok(); }, clock);
    if (!claim) return err(claim.error());
    if (*claim == InstanceClaim::obtained) {
        // A marker left by an instance that ended while quitting.
        (void)os::remove_file(quitting);
        return std::move(*lock);
    }
    // Reached after a failed marker write, since a successful one ends the process inside
    // hand_over.
    return err(hand_over(data_root, *lock));
}

std::string hand_over(const os::Path& data_root, os::LockFile& lock) {
    auto written = os::write_file(data_root / os::path_from_utf8(activate_marker_name), "show");
    if (written) os::exit_process(0);
    lock.close();
    return written.error().text;
}

}  // namespace orvane
