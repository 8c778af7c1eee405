// The state record of one running instance, reached by every command, task and
// thread. Each changing field sits under a lock of its own; the locks carry a
// rank, and with ORVANE_LOCK_RANK_CHECK a thread that takes a lock while
// holding one of equal or higher rank aborts with both names.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/os.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

// Lock order of Shared, outermost first. Two locks may be held together only
// when they are taken in increasing rank:
//   device_lock before phone_state, prefs, device_serial, emulator_child and
//   last_installed_package; phone_state before prefs, stream_socket and
//   control_socket. The remaining fields are leaves.
enum class LockRank : std::uint8_t {
    device_lock = 10,
    rotation_lock = 20,
    phone_state = 30,
    prefs = 40,
    device_serial = 50,
    emulator_child = 60,
    stream_socket = 70,
    control_socket = 80,
    input_size = 90,
    last_installed_package = 100,
    shown_at = 110,
};

const char* lock_rank_name(LockRank rank);
// Whether this build checks the lock order (CMake option ORVANE_LOCK_RANK_CHECK).
bool lock_rank_check_enabled();

// A mutex with a rank. Satisfies Lockable, so std::lock_guard, std::unique_lock
// and std::condition_variable_any work with it.
class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    LockRank rank() const { return rank_; }

private:
    std::mutex m_;
    LockRank rank_;
};

// A value that is only reached under its own lock.
template <class T>
class Guarded {
public:
    // Access for as long as the guard lives.
    class Guard {
    public:
        Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (owner_) owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner) {}
        Guarded* owner_;
    };

    template <class... Args>
    explicit Guarded(LockRank rank, Args&&... args)
        : mutex_(rank), value_(std::forward<Args>(args)...) {}

    Guard lock() {
        mutex_.lock();
        return Guard(this);
    }
    // A copy of the value, taken under the lock.
    T get() {
        auto g = lock();
        return *g;
    }
    void set(T value) {
        auto g = lock();
        *g = std::move(value);
    }
    // Move the value out and leave an empty one (none) in its place.
    T take() {
        auto g = lock();
        return std::exchange(*g, T{});
    }
    RankedMutex& mutex() { return mutex_; }

private:
    RankedMutex mutex_;
    T value_;
};

// The phone session's state; its transitions belong to start_blocking.
enum class PhoneState : std::uint8_t {
    idle = 0,                 // no session runs
    restart_pending = 1,      // no session runs; the next start stops the emulator first
    active = 2,               // a start call runs a session
    restart_requested = 3,    // end the display, stop the emulator, run again
    reconnect_requested = 4,  // end the display and connect it again
};

struct InputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const InputSize&, const InputSize&) = default;
};

struct Shared {
    Shared(os::Path data_root, os::Path sdk_root, os::Path avd_home, os::LockFile instance_lock,
           Prefs prefs);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Set once by setup_app, never changed.
    const os::Path data_root;
    const os::Path sdk_root;
    const os::Path avd_home;
    os::LockFile instance_lock;  // kept open and locked until the process ends

    Guarded<Prefs> prefs;
    Guarded<std::optional<std::string>> device_serial;
    Guarded<std::optional<os::Child>> emulator_child;
    Guarded<std::optional<os::Socket>> control_socket;
    Guarded<std::optional<os::Socket>> stream_socket;
    Guarded<std::optional<InputSize>> input_size;
    Guarded<std::optional<std::string>> last_installed_package;
    Guarded<std::chrono::steady_clock::time_point> shown_at;
    RankedMutex device_lock;    // held while the emulator is stopped and for a whole drop of APKs
    RankedMutex rotation_lock;  // held for a whole screen rotation
    Guarded<PhoneState> phone_state;
    std::atomic<bool> quitting_flag{false};

    // True only for the one caller that sets the flag first.
    bool begin_quitting() { return !quitting_flag.exchange(true); }
    bool quitting() const { return quitting_flag.load(); }
};

// A lookup before setup_app stored the record is fatal.
[[noreturn]] void missing_shared_state();

// The record from the window shell's state store (anything whose
// `try_get<Shared>()` gives a Shared* or null); valid for the rest of the process.
template <class Store>
Shared& managed_state(Store& store) {
    Shared* shared = store.template try_get<Shared>();
    if (!shared) missing_shared_state();
    return *shared;
}

}  // namespace orvane
