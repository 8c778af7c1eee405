/*
 * Polls the phone window from a thread of its own and acts on what it finds. After each sleep,
 * run() hands a WatcherState local to that thread and the ports to watcher_pass, which deals with
 * the marker first, then the bounds, then the cursor. ShellWatcherPorts answers from the window
 * shell and the shared state. mutex_ covers the stop_ and ended_ flags; the thread uses ports_
 * without it, so the ports may be released only after the join.
 */
#include "desktop/phone_window_watcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "desktop/desktop_services.hpp"
#include "desktop/pixel_math.hpp"
#include "state/app_state.hpp"
#include "state/marker_files.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {

bool inside(shell::PhysicalPosition cursor, shell::PhysicalPosition origin, shell::PhysicalSize size) {
    return shell::Rect{origin, size}.contains(cursor);
}

void handle_activate_marker(WatcherState& state, WatcherPorts& ports) {
    if (!ports.activate_marker_present()) {
        // Seeing the marker gone re-arms the hand-over for the next one.
        state.stuck_marker_handled = false;
        return;
    }
    if (state.stuck_marker_handled) return;
    // A removal that works leaves the flag false, so a new marker counts on the very next pass;
    // one that fails sets it, so the same marker does not show the window again every pass.
    state.stuck_marker_handled = !ports.remove_activate_marker();
    ports.show_phone();
}

void track_bounds(WatcherState& state, WatcherPorts& ports, const Bounds& sample, WatchTime now) {
    // The first sample always differs from the empty last_sample, but it only clears
    // first_sample_pending and starts no wait. Each later change restarts the wait: moves at 0 and
    // 300 ms are saved as one, on the first pass later than 900 ms.
    if (!state.last_sample || *state.last_sample != sample) {
        if (!state.first_sample_pending) state.settle_since = now;
        state.first_sample_pending = false;
        state.last_sample = sample;
    }
    if (state.settle_since && now - *state.settle_since > kBoundsSettle) {
        // A maximised window is never saved; its restored bounds start a new wait.
        if (auto maximized = ports.phone_maximized(); maximized && *maximized) return;
        // The wait ends whether or not the save worked, so unchanged bounds are not written again
        // on every pass.
        ports.save_bounds(sample);
        state.settle_since.reset();
    }
}

void track_cursor(WatcherState& state, WatcherPorts& ports, shell::PhysicalPosition origin, WatchTime now) {
    // Each of these conditions drops the time counted so far, so a full wait outside is needed
    // once they no longer hold.
    if (!ports.auto_hide() || now - ports.shown_at() < kShownGrace || ports.settings_visible()) {
        state.outside_since.reset();
        return;
    }
    auto cursor = ports.cursor_position();
    auto outer = ports.phone_outer_size();
    // Without both answers the cursor is neither inside nor outside, and a running wait is left as
    // it is.
    if (!cursor || !outer) return;
    if (inside(*cursor, origin, *outer)) {
        state.outside_since.reset();
        return;
    }
    // The first pass that finds the cursor outside only starts the wait. With passes 140 ms apart,
    // the differences are 0, 140, 280, 420 and 560, so the fifth such pass is the first to hide.
    if (!state.outside_since) state.outside_since = now;
    if (now - *state.outside_since > kOutsideBeforeHide) {
        ports.hide_phone();
        state.outside_since.reset();
    }
}

}  // namespace

// The marker comes before the visibility checks because a hidden or minimised phone window ends
// the pass early, and such a window must still be brought back by a second start.
PassOutcome watcher_pass(WatcherState& state, WatcherPorts& ports, WatchTime now) {
    handle_activate_marker(state, ports);
    if (!ports.phone_exists()) return PassOutcome::phone_gone;

    auto visible = ports.phone_visible();
    if (!visible || !*visible) {
        state.outside_since.reset();
        return PassOutcome::go_on;
    }
    // Returning before the sample keeps a minimised window's geometry out of last_sample and the
    // saved bounds. A query without an answer counts as not minimised.
    if (auto minimized = ports.phone_minimized(); minimized && *minimized) {
        state.outside_since.reset();
        return PassOutcome::go_on;
    }
    auto position = ports.phone_outer_position();
    auto size = ports.phone_inner_size();
    if (!position || !size) return PassOutcome::go_on;

    // The sides are unsigned while Bounds takes signed values, so a side beyond the 32-bit signed
    // range becomes 2147483647 instead of wrapping to a negative number.
    const Bounds sample{position->x, position->y, pixels::saturate<std::int32_t>(std::int64_t{size->width}),
                        pixels::saturate<std::int32_t>(std::int64_t{size->height})};
    track_bounds(state, ports, sample, now);
    track_cursor(state, ports, *position, now);
    return PassOutcome::go_on;
}

// ------------------------------------------------------------------ thread

PhoneWindowWatcher::PhoneWindowWatcher(std::unique_ptr<WatcherPorts> ports, OnEnded on_ended,
                                       std::chrono::milliseconds interval)
    : ports_(std::move(ports)), on_ended_(std::move(on_ended)), interval_(interval) {}

// Destroying a std::thread that is still joinable terminates the program, so the thread is stopped
// and joined first.
PhoneWindowWatcher::~PhoneWindowWatcher() {
    request_stop();
    join();
}

Status PhoneWindowWatcher::start() {
    std::lock_guard lock(mutex_);
    // A thread that has finished stays joinable until join(), and join() drops the ports, so one
    // of the two tests refuses a second start at any later time.
    if (thread_.joinable() || !ports_) return err("the phone window watcher was started already");
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return err(std::string("the phone window watcher could not be started: ") + e.what());
    }
    return {};
}

void PhoneWindowWatcher::request_stop() {
    {
        // Setting the flag under the mutex keeps the wake from falling between the thread's check
        // of stop_ and its going to sleep, where it would be missed until the interval ran out.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void PhoneWindowWatcher::join() {
    // The thread uses the ports until it ends, so the wait must come before the reset. A repeated
    // call finds nothing to join and an empty pointer.
    if (thread_.joinable()) thread_.join();
    // The program's ports hold the application; letting go of them ends that cycle.
    ports_.reset();
}

bool PhoneWindowWatcher::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !ended_;
}

void PhoneWindowWatcher::run() {
    WatcherState state;
    for (;;) {
        if (ports_->quitting()) break;
        {
            std::unique_lock lock(mutex_);
            // wait_for gives the value of stop_: true ends the loop at once, false means the
            // interval passed. The lock is dropped before the pass, so request_stop never waits
            // for a pass to finish.
            if (wake_.wait_for(lock, interval_, [this] { return stop_; })) break;
        }
        if (watcher_pass(state, *ports_, WatchClock::now()) == PassOutcome::phone_gone) break;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the callback, and with the lock released again, so a callback that calls
        // running() gets false and does not deadlock.
        ended_ = true;
    }
    if (on_ended_) on_ended_(Status{});
}

// ------------------------------------------------------------------ the program's ports

namespace {

template <class T>
std::optional<T> answer(Result<T> r) {
    if (!r) return std::nullopt;
    return std::move(*r);
}

class ShellWatcherPorts final : public WatcherPorts {
public:
    // app_ is declared before shared_, so it is already initialised when managed_state reads it.
    explicit ShellWatcherPorts(shell::App app) : app_(std::move(app)), shared_(managed_state(app_)) {}

    bool quitting() override { return shared_.quitting(); }
    bool activate_marker_present() override { return static_cast<bool>(os::file_attributes(marker())); }
    bool remove_activate_marker() override { return static_cast<bool>(os::remove_file(marker())); }
    void show_phone() override {
        app_.post([app = app_] { orvane::show_phone(app); });
    }
    // A failed run on the main thread counts as no phone window, which ends the watcher.
    bool phone_exists() override {
        bool exists = false;
        Status ran = app_.run_on_main([&] { exists = app_.window(kPhoneLabel).has_value(); });
        return ran && exists;
    }
    std::optional<bool> phone_visible() override { return ask(&shell::Window::is_visible); }
    std::optional<bool> phone_minimized() override { return ask(&shell::Window::is_minimized); }
    std::optional<bool> phone_maximized() override { return ask(&shell::Window::is_maximized); }
    std::optional<shell::PhysicalPosition> phone_outer_position() override {
        return ask(&shell::Window::outer_position);
    }
    std::optional<shell::PhysicalSize> phone_inner_size() override { return ask(&shell::Window::inner_size); }
    std::optional<shell::PhysicalSize> phone_outer_size() override { return ask(&shell::Window::outer_size); }
    void save_bounds(const Bounds& bounds) override {
        // Saved under the lock, so the write is ordered with every other change.
        auto prefs = shared_.prefs.lock();
        // The change is made on a copy that replaces the shared prefs only after a successful
        // save, so a failed write leaves the bounds in memory as they were.
        Prefs next = clone_prefs(*prefs);
        next.bounds = bounds;
        if (save_prefs(shared_, next)) *prefs = std::move(next);
    }
    bool auto_hide() override { return shared_.prefs.lock()->auto_hide; }
    WatchTime shown_at() override { return shared_.shown_at.get(); }
    bool settings_visible() override {
        auto settings = app_.window(kSettingsLabel);
        if (!settings) return false;
        auto visible = settings->is_visible();
        return visible && *visible;
    }
    std::optional<shell::PhysicalPosition> cursor_position() override { return answer(app_.cursor_position()); }
    void hide_phone() override {
        if (auto phone = app_.window(kPhoneLabel)) (void)phone->hide();
    }

private:
    os::Path marker() const { return shared_.data_root / os::path_from_utf8(activate_marker_name); }
    // The window is looked up afresh for each query, so one that closes between two queries of a
    // pass answers none.
    template <class T>
    std::optional<T> ask(Result<T> (shell::Window::*query)() const) {
        auto phone = app_.window(kPhoneLabel);
        if (!phone) return std::nullopt;
        return answer(((*phone).*query)());
    }

    shell::App app_;
    Shared& shared_;
};

}  // namespace

std::unique_ptr<WatcherPorts> shell_watcher_ports(const shell::App& app) {
    return std::make_unique<ShellWatcherPorts>(app);
}

void start_phone_window_watcher(const shell::App& app) {
    auto watcher = std::make_shared<PhoneWindowWatcher>(shell_watcher_ports(app));
    // The watcher is handed to the application before it starts, so stop_phone_window_watcher can
    // find it. When one is managed already, the new one goes away without having started a thread.
    if (!app.manage<PhoneWindowWatcher>(watcher)) return;  // one watcher per program
    if (Status started = watcher->start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
        // flushed by hand.
        std::fflush(stderr);
        std::_Exit(101);
    }
}

void stop_phone_window_watcher(const shell::App& app) {
    auto watcher = app.state<PhoneWindowWatcher>();
    if (!watcher) return;
    // The request must come first: join() alone would wait until the thread ended for another
    // reason.
    watcher->request_stop();
    watcher->join();
}

}  // namespace orvane
