// The phone window watcher: every 140 ms it hands a second start's `activate`
// marker over to show_phone, saves the window's bounds once they have stayed
// put for 600 ms, and with auto_hide hides the window after the cursor stayed
// outside it for 550 ms.
//
// The decisions are a state machine over plain answers and an injected time
// (watcher_pass with WatcherPorts); PhoneWindowWatcher owns the thread.
//   started by:  start_phone_window_watcher (setup, once)
//   ends when:   quitting_flag is set, the phone window is gone, the event
//                loop has ended, or request_stop
//   joined by:   stop_phone_window_watcher (the quit path), or its owner
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

using WatchClock = std::chrono::steady_clock;
using WatchTime = WatchClock::time_point;

inline constexpr std::chrono::milliseconds kWatchInterval{140};
inline constexpr std::chrono::milliseconds kBoundsSettle{600};
inline constexpr std::chrono::milliseconds kOutsideBeforeHide{550};
inline constexpr std::chrono::milliseconds kShownGrace{2200};

// What one pass asks and does. The program's ports go through the window
// shell (each query waits for the main thread) and the shared state; tests
// script them. A query that fails answers none.
class WatcherPorts {
public:
    virtual ~WatcherPorts() = default;
    virtual bool quitting() = 0;
    virtual bool activate_marker_present() = 0;
    // false when the marker stays.
    virtual bool remove_activate_marker() = 0;
    // Queued to the main thread.
    virtual void show_phone() = 0;
    // The phone window exists and the event loop still runs.
    virtual bool phone_exists() = 0;
    virtual std::optional<bool> phone_visible() = 0;
    virtual std::optional<bool> phone_minimized() = 0;
    virtual std::optional<bool> phone_maximized() = 0;
    virtual std::optional<shell::PhysicalPosition> phone_outer_position() = 0;
    virtual std::optional<shell::PhysicalSize> phone_inner_size() = 0;
    virtual std::optional<shell::PhysicalSize> phone_outer_size() = 0;
    // Stores and saves the bounds under the prefs lock; a failed save is dropped.
    virtual void save_bounds(const Bounds& bounds) = 0;
    virtual bool auto_hide() = 0;
    virtual WatchTime shown_at() = 0;
    // false when there is no settings window or the query fails.
    virtual bool settings_visible() = 0;
    virtual std::optional<shell::PhysicalPosition> cursor_position() = 0;
    virtual void hide_phone() = 0;
};

// The watcher's own memory between passes.
struct WatcherState {
    std::optional<Bounds> last_sample;   // outer x, y, inner width, height
    bool first_sample_pending = true;    // the bounds found at start are not saved
    std::optional<WatchTime> settle_since;
    std::optional<WatchTime> outside_since;
    // A marker that could not be removed was acted on; it counts again only
    // after it has been gone.
    bool stuck_marker_handled = false;
};

enum class PassOutcome { go_on, phone_gone };

// One pass after the sleep, at time `now`.
PassOutcome watcher_pass(WatcherState& state, WatcherPorts& ports, WatchTime now);

class PhoneWindowWatcher {
public:
    // Called on the watcher thread as its last act: success when it ended
    // because of a quit, a stop request or the phone window going away.
    using OnEnded = std::function<void(Status)>;

    PhoneWindowWatcher(std::unique_ptr<WatcherPorts> ports, OnEnded on_ended = {},
                       std::chrono::milliseconds interval = kWatchInterval);
    // Requests a stop and joins.
    ~PhoneWindowWatcher();
    PhoneWindowWatcher(const PhoneWindowWatcher&) = delete;
    PhoneWindowWatcher& operator=(const PhoneWindowWatcher&) = delete;

    // Starts the thread once; the error when it cannot be started.
    Status start();
    // Wakes the thread from its sleep and ends it after the current pass.
    void request_stop();
    // Waits for the thread, then lets go of the ports.
    void join();
    bool running() const;

private:
    void run();

    std::unique_ptr<WatcherPorts> ports_;
    OnEnded on_ended_;
    std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// The ports of the running program.
std::unique_ptr<WatcherPorts> shell_watcher_ports(const shell::App& app);

}  // namespace orvane
