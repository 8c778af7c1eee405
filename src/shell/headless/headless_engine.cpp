/*
 * Keeps windows, trays and monitors as plain records in memory, with no display behind them, and
 * runs the app's tasks on the thread that calls run(). The engine and the window and tray handles
 * it gives out share one state block behind one mutex. Handle calls change the records at once on
 * the calling thread, while focus, close, drag-drop and tray events are queued as tasks and reach
 * the host from the run loop. The mutex is not recursive, so host callbacks, tasks and task
 * destructors run with it released.
 */
#include "shell/headless/headless_engine.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::shell {

// The work area is 40 pixels shorter than the screen, so a window centred on this monitor sits 20
// pixels higher than the middle of the full screen.
Monitor default_headless_monitor() {
    Monitor m;
    m.name = "headless-0";
    m.position = {0, 0};
    m.size = {1920, 1080};
    m.work_area = Rect{{0, 0}, {1920, 1040}};
    m.scale_factor = 1.0;
    return m;
}

// Held by shared_ptr from the engine and from each handle, so a window or tray handle can still
// reach its record after the engine is gone.
struct HeadlessEngine::Shared {
    HeadlessConfig config;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> queue;
    bool quit = false;
    // Set when run() leaves its loop or the engine is destroyed; from then on post() discards
    // tasks. It differs from `quit`, which only asks the loop to stop.
    bool ended = false;
    bool started = false;
    int code = 0;
    std::thread::id main_thread;
    // Set for the length of run() and null outside it, so queued events test it before calling.
    EngineHost* host = nullptr;
    std::map<std::string, HeadlessWindowState> windows;  // under mutex
    std::map<std::string, HeadlessTrayState> trays;      // under mutex

    // Takes the mutex itself, so callers must not hold it. Tasks run in the order posted; those
    // posted before run() wait in the queue until on_ready() has returned.
    void post(Task t) {
        {
            std::lock_guard lock(mutex);
            if (!ended) {
                queue.push_back(std::move(t));
                cv.notify_one();
                return;
            }
        }
        // A task's captures may have destructors that call back into the engine, which would
        // deadlock under the mutex.
        t = Task();  // dropped outside the lock
    }

    // The first monitor in list order that contains the point wins, and a point off every monitor
    // falls back to the first one. front() needs a non-empty list, which the constructor and
    // set_monitors() keep. It does not lock: window methods call it with the mutex already held.
    Monitor monitor_at(PhysicalPosition p) const {
        for (const auto& m : config.monitors) {
            if (m.bounds().contains(p)) return m;
        }
        return config.monitors.front();
    }

    // Reports a window event to the app on the main thread, after the
    // current operation.
    void report(const std::string& label, WindowEvent e) {
        // Capturing plain `this` is enough because the task sits in this object's own queue. A
        // shared_ptr here would make the queue keep its owner alive.
        post([this, label, e]() mutable {
            if (host) host->on_window_event(label, e);
        });
    }

    // Giving focus takes it from every other window; removing it touches only `label` and hands
    // focus to no one. Changes are gathered under the lock and reported after it, since report()
    // locks again. A window already in the wanted state gets no event.
    void focus(const std::string& label, bool on) {
        std::vector<std::pair<std::string, bool>> changes;
        {
            std::lock_guard lock(mutex);
            for (auto& [l, w] : windows) {
                bool want = on ? l == label : (l == label ? false : w.focused);
                if (w.focused != want) {
                    w.focused = want;
                    changes.emplace_back(l, want);
                }
            }
        }
        // Losses first, as a window system reports them.
        std::stable_sort(changes.begin(), changes.end(), [](auto& a, auto& b) { return !a.second && b.second; });
        for (auto& [l, f] : changes) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::focused;
            e.focused = f;
            report(l, e);
        }
    }
};

namespace {

using Shared = HeadlessEngine::Shared;

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(std::shared_ptr<Shared> s, std::string label) : s_(std::move(s)), label_(std::move(label)) {}

    // Runs `f` on this window's record under the mutex and returns its result by value. `f` must
    // not call focus(), report() or post(), which lock the same mutex.
    template <class F>
    auto with(F f) {
        std::lock_guard lock(s_->mutex);
        return f(s_->windows.at(label_));
    }

    // Height of the title bar above the content, 0 without decorations. The record holds the outer
    // position and the inner size, so the other two are derived with this: at y 100 with a bar of
    // 30, the content starts at 130, and a content height of 600 gives an outer height of 630.
    std::uint32_t frame_top(const HeadlessWindowState& w) const {
        return w.definition.decorations ? s_->config.title_bar : 0;
    }

    Status show() override {
        with([](auto& w) { w.visible = true; });
        return {};
    }
    Status hide() override {
        // The focus flag is read in the same locked step that hides the window, and focus() is
        // called only after the lock is released.
        bool was_focused = with([](auto& w) {
            w.visible = false;
            return w.focused;
        });
        if (was_focused) s_->focus(label_, false);
        return {};
    }
    Status set_focus() override {
        with([](auto& w) { w.minimized = false; });
        s_->focus(label_, true);
        return {};
    }
    Status minimize() override {
        with([](auto& w) { w.minimized = true; });
        return {};
    }
    Status unminimize() override {
        with([](auto& w) { w.minimized = false; });
        return {};
    }
    // A window that may not be maximized stays as it is and the call still succeeds. Only the flag
    // changes; size and position keep their values.
    Status maximize() override {
        with([](auto& w) {
            if (w.definition.maximizable && w.definition.resizable) w.maximized = true;
        });
        return {};
    }
    Status unmaximize() override {
        with([](auto& w) { w.maximized = false; });
        return {};
    }
    Result<bool> is_visible() override { return with([](auto& w) { return w.visible; }); }
    Result<bool> is_minimized() override { return with([](auto& w) { return w.minimized; }); }
    Result<bool> is_maximized() override { return with([](auto& w) { return w.maximized; }); }
    Result<bool> is_focused() override { return with([](auto& w) { return w.focused; }); }

    Result<PhysicalSize> inner_size() override { return with([](auto& w) { return w.size; }); }
    Result<PhysicalSize> outer_size() override {
        return with([&](auto& w) { return PhysicalSize{w.size.width, w.size.height + frame_top(w)}; });
    }
    Result<PhysicalPosition> inner_position() override {
        return with([&](auto& w) {
            return PhysicalPosition{w.position.x, w.position.y + static_cast<std::int32_t>(frame_top(w))};
        });
    }
    Result<PhysicalPosition> outer_position() override { return with([](auto& w) { return w.position; }); }
    Status set_inner_size(const Size& size) override {
        with([&](auto& w) {
            PhysicalSize p = to_physical(size, w.scale);
            // The minimum is stored in logical units and converted at the current scale on each
            // use, so it follows the window to a monitor with another scale.
            if (w.min_size) {
                PhysicalSize min = to_physical(*w.min_size, w.scale);
                p.width = std::max(p.width, min.width);
                p.height = std::max(p.height, min.height);
            }
            w.size = p;
        });
        return {};
    }
    Status set_outer_position(const Position& position) override {
        with([&](auto& w) {
            // A logical position is converted with the scale the window had before the move; only
            // then is the scale taken from the monitor it landed on. The physical size is left
            // alone: 800 x 600 moved from scale 1 to scale 2 stays 800 x 600 pixels.
            w.position = to_physical(position, w.scale);
            w.scale = s_->monitor_at(w.position).scale_factor;
        });
        return {};
    }
    // A new minimum grows a smaller window at once; clearing it leaves the size as it is.
    Status set_min_inner_size(std::optional<LogicalSize> size) override {
        with([&](auto& w) {
            w.min_size = size;
            if (size) {
                PhysicalSize min = to_physical(*size, w.scale);
                w.size.width = std::max(w.size.width, min.width);
                w.size.height = std::max(w.size.height, min.height);
            }
        });
        return {};
    }
    Result<double> scale_factor() override { return with([](auto& w) { return w.scale; }); }
    Result<std::optional<Monitor>> current_monitor() override {
        return with([&](auto& w) { return std::optional<Monitor>(s_->monitor_at(w.position)); });
    }
    Status set_always_on_top(bool on) override {
        with([&](auto& w) { w.always_on_top = on; });
        return {};
    }
    Status set_shadow(bool on) override {
        with([&](auto& w) { w.shadow = on; });
        return {};
    }
    Status start_drag() override {
        with([](auto& w) { ++w.drags; });
        return {};
    }
    Status set_opacity(std::uint8_t alpha) override {
        with([&](auto& w) { w.opacity = alpha; });
        return {};
    }
    Status set_corner_preference(CornerPreference pref) override {
        with([&](auto& w) { w.corner = pref; });
        return {};
    }
    Status set_border_color(BorderColor color) override {
        with([&](auto& w) { w.border = color; });
        return {};
    }
    Status set_title(const std::string& title) override {
        with([&](auto& w) { w.title = title; });
        return {};
    }
    Status set_icon(const Icon& icon) override {
        with([&](auto& w) { w.icon_width = icon.width; });
        return {};
    }
    Status reload() override {
        with([](auto& w) { ++w.reloads; });
        return {};
    }
    // Erases the record at once and queues no event. Events already queued for this label are
    // still delivered.
    Status close() override {
        std::lock_guard lock(s_->mutex);
        s_->windows.erase(label_);
        return {};
    }

private:
    std::shared_ptr<Shared> s_;
    std::string label_;
};

class HeadlessTray final : public NativeTray {
public:
    HeadlessTray(std::shared_ptr<Shared> s, std::string id) : s_(std::move(s)), id_(std::move(id)) {}
    // The tray's record lives as long as its handle, whereas a window's record is removed by
    // close().
    ~HeadlessTray() override {
        std::lock_guard lock(s_->mutex);
        s_->trays.erase(id_);
    }
    Status set_icon(const Icon& icon) override {
        std::lock_guard lock(s_->mutex);
        s_->trays.at(id_).icon_width = icon.width;
        return {};
    }
    Status set_tooltip(const std::string& text) override {
        std::lock_guard lock(s_->mutex);
        s_->trays.at(id_).tooltip = text;
        return {};
    }
    Status set_visible(bool visible) override {
        std::lock_guard lock(s_->mutex);
        s_->trays.at(id_).visible = visible;
        return {};
    }

private:
    std::shared_ptr<Shared> s_;
    std::string id_;
};

}  // namespace

HeadlessEngine::HeadlessEngine(HeadlessConfig config) : shared_(std::make_shared<Shared>()) {
    // Keeps the monitor list non-empty, which each use of front() relies on.
    if (config.monitors.empty()) config.monitors.push_back(default_headless_monitor());
    shared_->config = std::move(config);
}

HeadlessEngine::~HeadlessEngine() {
    // Tasks that hold the shared state would keep it alive through its own queue; emptying the
    // queue breaks that cycle. `dropped` outlives the lock, so the tasks are destroyed with the
    // mutex free.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ended = true;
        dropped.swap(shared_->queue);
    }
}

// Blocks the calling thread, which becomes the main thread, until quit() and returns the code
// given there.
int HeadlessEngine::run(EngineHost& host) {
    auto& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.main_thread = std::this_thread::get_id();
        s.host = &host;
        s.started = true;
    }
    host.on_ready();
    std::unique_lock lock(s.mutex);
    for (;;) {
        // The condition is tested before sleeping, so a quit() or task that came before this
        // point, even from on_ready(), is not missed. Quit is checked first: tasks still queued
        // then are dropped, not run.
        s.cv.wait(lock, [&] { return s.quit || !s.queue.empty(); });
        if (s.quit) break;
        Task t = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        t();
        // Destroys the task's captures before the lock is taken again.
        t = Task();
        lock.lock();
    }
    s.ended = true;
    s.host = nullptr;
    std::deque<Task> dropped;
    dropped.swap(s.queue);
    int code = s.code;
    lock.unlock();
    dropped.clear();  // waiters learn that their tasks will not run
    return code;
}

void HeadlessEngine::dispatch(Task task) { shared_->post(std::move(task)); }

// False before run() and after its loop has ended, even on the same thread.
bool HeadlessEngine::is_main_thread() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started && !shared_->ended && shared_->main_thread == std::this_thread::get_id();
}

void HeadlessEngine::quit(int code) {
    std::lock_guard lock(shared_->mutex);
    // The first call decides the exit code; later ones are ignored.
    if (shared_->quit) return;
    shared_->quit = true;
    shared_->code = code;
    shared_->cv.notify_all();
}

Result<std::unique_ptr<NativeWindow>> HeadlessEngine::create_window(const WindowDefinition& def,
                                                                    const std::string& url, const Icon& icon) {
    auto& s = *shared_;
    HeadlessWindowState w;
    w.label = def.label;
    w.url = url;
    w.title = def.title;
    w.definition = def;
    Monitor m = s.config.monitors.front();
    w.scale = m.scale_factor;
    w.min_size = def.min_size;
    // The minimum is applied in logical units, before scaling, so size and minimum are rounded
    // together.
    LogicalSize size = def.size;
    if (def.min_size) {
        size.width = std::max(size.width, def.min_size->width);
        size.height = std::max(size.height, def.min_size->height);
    }
    w.size = to_physical(size, w.scale);
    std::uint32_t top = def.decorations ? s.config.title_bar : 0;
    if (def.position) {
        w.position = to_physical(*def.position, w.scale);
    } else if (def.center) {
        const Rect& a = m.work_area;
        // Centres the outer frame, title bar included: 800 x 600 with a bar of 40 in a work area
        // of 1920 x 1040 at the origin lands at (560, 200). The signed casts let a window larger
        // than the area get a negative offset instead of wrapping around.
        w.position = {a.position.x + (static_cast<std::int32_t>(a.size.width) - static_cast<std::int32_t>(w.size.width)) / 2,
                      a.position.y + (static_cast<std::int32_t>(a.size.height) -
                                      static_cast<std::int32_t>(w.size.height + top)) / 2};
    }
    w.visible = def.visible;
    w.maximized = def.maximized && def.maximizable;
    w.always_on_top = def.always_on_top;
    w.shadow = def.shadow;
    w.icon_width = icon.width;
    {
        std::lock_guard lock(s.mutex);
        // Checked under the same lock as the insertion, so two threads cannot both create one
        // label.
        if (s.windows.count(def.label)) return err("window `" + def.label + "` already exists");
        s.windows[def.label] = w;
    }
    // Needs the record in place and the mutex released.
    if (def.visible && def.focus) s.focus(def.label, true);
    // Called on the creating thread without the lock, once the window is registered, so the
    // callback can query the engine about it.
    if (s.config.on_page) s.config.on_page(def.label, url);
    return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(shared_, def.label));
}

Result<std::unique_ptr<NativeTray>> HeadlessEngine::create_tray(const TrayDefinition& def) {
    {
        std::lock_guard lock(shared_->mutex);
        HeadlessTrayState t;
        t.id = def.id;
        t.tooltip = def.tooltip;
        t.icon_width = def.icon.width;
        shared_->trays[def.id] = t;
    }
    return std::unique_ptr<NativeTray>(std::make_unique<HeadlessTray>(shared_, def.id));
}

std::vector<Monitor> HeadlessEngine::monitors() {
    std::lock_guard lock(shared_->mutex);
    return shared_->config.monitors;
}

std::optional<Monitor> HeadlessEngine::primary_monitor() {
    std::lock_guard lock(shared_->mutex);
    return shared_->config.monitors.front();
}

Result<PhysicalPosition> HeadlessEngine::cursor_position() {
    std::lock_guard lock(shared_->mutex);
    return shared_->config.cursor;
}

// Returns a copy, so the caller may examine it while other threads change the window. A label that
// is unknown or closed gives nullopt.
std::optional<HeadlessWindowState> HeadlessEngine::window_state(const std::string& label) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(label);
    if (it == shared_->windows.end()) return std::nullopt;
    return it->second;
}

std::optional<HeadlessTrayState> HeadlessEngine::tray_state(const std::string& id) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->trays.find(id);
    if (it == shared_->trays.end()) return std::nullopt;
    return it->second;
}

bool HeadlessEngine::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started && !shared_->ended;
}

void HeadlessEngine::set_cursor_position(PhysicalPosition p) {
    std::lock_guard lock(shared_->mutex);
    shared_->config.cursor = p;
}

// An empty list is ignored and the current monitors stay. Existing windows keep their scale until
// they are next moved.
void HeadlessEngine::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(shared_->mutex);
    if (!monitors.empty()) shared_->config.monitors = std::move(monitors);
}

void HeadlessEngine::simulate_close_request(const std::string& label) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::close_requested;
    shared_->report(label, e);
}

// The change itself runs as a task, and the events it causes are queued behind whatever was posted
// before it ran.
void HeadlessEngine::simulate_focus(const std::string& label, bool focused) {
    auto s = shared_;
    s->post([s, label, focused] { s->focus(label, focused); });
}

void HeadlessEngine::simulate_drag_drop(const std::string& label, DragDropEvent event) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::drag_drop;
    e.drag_drop = std::move(event);
    shared_->report(label, e);
}

void HeadlessEngine::simulate_tray_click(const std::string& id, TrayEvent event) {
    auto s = shared_;
    s->post([s, id, event] {
        if (s->host) s->host->on_tray_event(id, event);
    });
}

}  // namespace orvane::shell
