#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>

#include "shell/app_core.hpp"
#include "shell/command_call.hpp"
#include "shell/main_wait_check.hpp"

namespace orvane::shell {

namespace {

// Window labels obey the rule for event names; create_window applies it before anything is
// registered under the label.
bool valid_label(std::string_view label) { return valid_event_name(label); }

Status not_found(std::string_view label) { return err("window `" + std::string(label) + "` not found"); }

const char* kLoopEnded = "the event loop has ended";

// Signals its waiter when the task it travels in has run or was dropped.
struct Completion {
    // Held jointly by the waiter and the travelling task, so whichever finishes last frees it.
    // `done` means the task is gone, `ran` that its body got to the end; a dropped task leaves
    // done = true and ran = false.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool ran = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    // Set by the task on its own copy and published by the destructor, so the waiter reads it only
    // under the lock.
    bool ran = false;
    Completion() = default;
    // Moving empties the source's state pointer. Only the last holder signals, and the moved-from
    // shells left behind on the way into the queue stay silent.
    Completion(Completion&& o) noexcept : state(std::move(o.state)), ran(o.ran) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() {
        // A moved-from object has nothing to signal; without this test it would dereference a null
        // state.
        if (!state) return;
        {
            std::lock_guard lock(state->m);
            state->done = true;
            state->ran = ran;
        }
        // Notified after the lock is released, so the woken thread does not at once block on the
        // mutex. The state is still alive here because this object holds a reference to it.
        state->cv.notify_all();
    }
};

// Builds the JSON that the page receives for a drag. A drop at (10, 20) gives type "drop" with the
// paths and position {x: 10, y: 20}; a leave carries the type alone.
std::string drag_payload(const DragDropEvent& e) {
    // Indexed by the numeric value of DragDropKind, so the order here must match the order of the
    // enumerators; a new kind needs its entry at the same place.
    static constexpr const char* kinds[] = {"enter", "over", "drop", "leave"};
    Json j = Json::object();
    j["type"] = kinds[static_cast<int>(e.kind)];
    if (e.kind != DragDropKind::leave) {
        j["paths"] = e.paths;
        // Each inner pair starts with a string, which makes the JSON library build an object
        // rather than an array of arrays.
        j["position"] = {{"x", e.position.x}, {"y", e.position.y}};
    }
    return json_text(j);
}

}  // namespace

// ------------------------------------------------------------------ AppCore

AppCore::AppCore(AppContext ctx, std::unique_ptr<Engine> eng, std::unique_ptr<PageServer> srv, ShellHooks h)
    : context(std::move(ctx)), engine(std::move(eng)), server(std::move(srv)), hooks(std::move(h)) {
    router = std::make_unique<PageRouter>(
        context,
        [this](std::shared_ptr<PageSession> page, InvokeMessage call) { on_invoke(std::move(page), std::move(call)); },
        [this](const std::string& label) {
            engine->dispatch([core = weak_from_this(), label] {
                if (auto self = core.lock())
                    (void)self->with_native(label, [](NativeWindow& w) {
                        w.page_painted();
                        return Status{};
                    });
            });
        });
}

AppCore::~AppCore() = default;

// Blocks for the life of the application and returns its exit code. An error comes back only when
// the page server fails to start, in which case the loop is not entered.
Result<int> AppCore::run() {
    if (server) {
        // Started before the loop because create_window builds each page address from the server's
        // origin.
        auto started = server->start(*router);
        if (!started) return err("the page bridge did not start: " + started.error());
    }
    int code = engine->run(*this);
    // No hook runs once the loop has ended: they are let go here, with what
    // they captured, before the remaining windows are destroyed (those get no
    // `destroyed` event). Then the windows go (their pages close), the bridge,
    // and last the pool, whose threads are cancelled and joined.
    hooks = ShellHooks{};
    // labels() returns a copy, so destroy_window can erase from the map while this loop walks the
    // names.
    for (const auto& label : labels()) (void)destroy_window(label);
    {
        std::lock_guard lock(mutex_);
        trays_.clear();
    }
    router->close_all();
    if (server) server->stop();
    pool.shutdown();
    // A failed start must not look like success: a loop code of 0 becomes 1, while a code such as
    // 3 is kept.
    if (setup_failed_ && code == 0) code = 1;
    return code;
}

// Creates the configured windows first and calls the setup hook after them, so setup can look them
// up by label. The first window that fails ends the start: later windows are not created and setup
// does not run.
void AppCore::on_ready() {
    for (const auto& def : context.config.windows) {
        // Definitions without this flag are left for a later create_window call.
        if (!def.create_with_app) continue;
        auto w = create_window(def);
        if (!w) {
            std::cerr << "orvane: window `" << def.label << "` could not be created: " << w.error() << std::endl;
            setup_failed_ = true;
            engine->quit(1);
            return;
        }
    }
    if (hooks.setup) {
        Status s = hooks.setup(App(shared_from_this()));
        if (!s) {
            std::cerr << "orvane: setup failed: " << s.error() << std::endl;
            setup_failed_ = true;
            engine->quit(1);
        }
    }
}

namespace {
// Atomic because it may be replaced while other threads are reading it on their way into a wait.
std::atomic<MainWaitCheck> main_wait_check{nullptr};
}  // namespace

void set_main_wait_check(MainWaitCheck check) { main_wait_check.store(check); }

// Runs fn on the main thread and returns after it has finished. On the main thread it is called
// directly, since queuing and waiting there would block the very loop that has to run it. The
// error means that the task was dropped without completing.
Status AppCore::run_on_main(const std::function<void()>& fn) {
    if (engine->is_main_thread()) {
        fn();
        return {};
    }
    // Called only when this thread is about to block on the main one; the direct path above skips
    // it.
    if (auto check = main_wait_check.load()) check();
    Completion done;
    // Copied before `done` is moved into the task, because the move leaves done.state null.
    auto state = done.state;
    // fn is captured by reference, which holds because this frame does not return until the task
    // has been destroyed. Completion signals from its destructor, so a task discarded unrun wakes
    // the waiter too.
    engine->dispatch([&fn, done = std::move(done)]() mutable {
        fn();
        done.ran = true;
    });
    std::unique_lock lock(state->m);
    // The predicate covers a task that finished before the wait began, as well as spurious
    // wakeups.
    state->cv.wait(lock, [&] { return state->done; });
    if (!state->ran) return err(kLoopEnded);
    return {};
}

// Does all its work in one main-thread task: check the label, register a token, create the native
// window, store the slot. `out` is filled on each path through the task, so it is read only after
// run_on_main reports that the task ran.
Result<Window> AppCore::create_window(WindowDefinition def) {
    std::optional<Result<Window>> out;
    auto ran = run_on_main([&] {
        if (!valid_label(def.label)) {
            out.emplace(err("invalid window label `" + def.label + "`"));
            return;
        }
        if (has_window(def.label)) {
            out.emplace(err("a window with the label `" + def.label + "` already exists"));
            return;
        }
        auto token = make_window_token();
        if (!token) {
            out.emplace(err("no window token: " + token.error()));
            return;
        }
        std::string url;
        // The address is origin, slash, page, then `#k=` with the token and the engine's options.
        // Browsers do not send the fragment with the page request, so the token is left for the
        // page's own script. Without a server the address stays empty.
        if (server) url = server->origin() + "/" + def.page + "#k=" + *token + engine->page_options();
        // Registered before the native window exists, because its page may start loading during
        // creation and needs a token the router already knows. A failed creation takes the entry
        // back out.
        router->add_window(def.label, *token);
        const Icon& icon = def.icon.empty() ? context.default_window_icon : def.icon;
        auto native = engine->create_window(def, url, icon);
        if (!native) {
            router->remove_window(def.label);
            out.emplace(err(native.error()));
            return;
        }
        auto slot = std::make_shared<WindowSlot>();
        slot->def = def;
        slot->url = url;
        slot->native = std::move(*native);
        {
            // Locked for the insert only; the engine call above runs unlocked, since it may lead
            // to events that look up windows and take this mutex.
            std::lock_guard lock(mutex_);
            windows_[def.label] = slot;
        }
        out.emplace(Window(shared_from_this(), def.label));
    });
    if (!ran) return err(ran.error());
    return std::move(*out);
}

// Looks up the window and runs op on the calling thread; it does not switch threads, so callers
// get to the main thread first, as request and query do.
Status AppCore::with_native(const std::string& label, const std::function<Status(NativeWindow&)>& op) {
    std::shared_ptr<WindowSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        // The copied pointer keeps the slot alive if op itself destroys the window, and op can
        // take the mutex again because the lock has ended by then.
        if (it != windows_.end()) slot = it->second;
    }
    if (!slot || !slot->native) return not_found(label);
    return op(*slot->native);
}

// Closes without asking the hook for consent. The label is erased first, so a second call, or an
// event raised while the native window closes, finds no window and the `destroyed` hook is not
// called twice.
Status AppCore::destroy_window(const std::string& label) {
    std::shared_ptr<WindowSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return not_found(label);
        slot = std::move(it->second);
        windows_.erase(it);
    }
    router->remove_window(label);
    Status closed = slot->native ? slot->native->close() : Status{};
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::destroyed;
    if (hooks.window_event) hooks.window_event(Window(shared_from_this(), label), destroyed);
    // The backend may still be inside a call of this window; free it later.
    engine->dispatch([slot = std::move(slot)]() mutable { slot.reset(); });
    return closed;
}

bool AppCore::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
}

// Returns a snapshot; a label in it may be gone by the time the caller uses it.
std::vector<std::string> AppCore::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, slot] : windows_) out.push_back(label);
    return out;
}

std::string AppCore::url_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::string() : it->second->url;
}

void AppCore::on_window_event(const std::string& label, WindowEvent& event) {
    // Drops late events for windows already erased, including those the backend raises while
    // destroy_window closes one.
    if (!has_window(label)) return;
    Window window(shared_from_this(), label);
    switch (event.kind) {
        case WindowEvent::Kind::close_requested:
            // The hook gets the event by reference and may set close_prevented; with no hook, or
            // with the flag left unset, the window is destroyed.
            if (hooks.window_event) hooks.window_event(window, event);
            if (!event.close_prevented) (void)destroy_window(label);
            break;
        case WindowEvent::Kind::drag_drop:
            (void)router->emit(std::string_view(label), kDragDropEvent, drag_payload(event.drag_drop));
            if (hooks.window_event) hooks.window_event(window, event);
            break;
        // The slot is taken out of the map under the lock, but the hook runs after the lock has
        // ended, and by then the label counts as free. Freeing the slot is queued because this
        // call may come from the window's own backend code.
        case WindowEvent::Kind::destroyed: {
            // Destroyed from outside (not through destroy_window).
            std::shared_ptr<WindowSlot> slot;
            {
                std::lock_guard lock(mutex_);
                auto it = windows_.find(label);
                if (it != windows_.end()) {
                    slot = std::move(it->second);
                    windows_.erase(it);
                }
            }
            router->remove_window(label);
            if (hooks.window_event) hooks.window_event(window, event);
            engine->dispatch([slot = std::move(slot)]() mutable { slot.reset(); });
            break;
        }
        case WindowEvent::Kind::focused:
            if (hooks.window_event) hooks.window_event(window, event);
            break;
    }
}

void AppCore::on_tray_event(const std::string& tray_id, const TrayEvent& event) {
    // The shared copy keeps the hook alive while it runs, and running it unlocked lets it create
    // trays or look up windows.
    std::shared_ptr<TraySlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = trays_.find(tray_id);
        if (it != trays_.end()) slot = it->second;
    }
    if (slot && slot->hook) slot->hook(App(shared_from_this()), event);
}

// Follows the same pattern as create_window: one main-thread task, and the tray is stored only
// after its native part exists, so a failure leaves no entry behind.
Result<TrayIcon> AppCore::create_tray(TrayDefinition def, TrayHook hook) {
    std::optional<Result<TrayIcon>> out;
    auto ran = run_on_main([&] {
        {
            std::lock_guard lock(mutex_);
            if (trays_.count(def.id)) {
                out.emplace(err("a tray icon with the id `" + def.id + "` already exists"));
                return;
            }
        }
        // The definition is a by-value copy, so filling in the default icon does not touch the
        // caller's.
        if (def.icon.empty()) def.icon = context.default_window_icon;
        auto native = engine->create_tray(def);
        if (!native) {
            out.emplace(err(native.error()));
            return;
        }
        auto slot = std::make_shared<TraySlot>();
        slot->native = std::move(*native);
        slot->hook = std::move(hook);
        {
            std::lock_guard lock(mutex_);
            trays_[def.id] = slot;
        }
        out.emplace(TrayIcon(shared_from_this(), def.id));
    });
    if (!ran) return err(ran.error());
    return std::move(*out);
}

// Unlike with_native, this switches to the main thread itself and waits, so the caller receives
// the real status of op from any thread. The lookup happens first, on the calling thread, and an
// unknown id fails without waiting.
Status AppCore::with_tray(const std::string& id, const std::function<Status(NativeTray&)>& op) {
    std::shared_ptr<TraySlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = trays_.find(id);
        if (it != trays_.end()) slot = it->second;
    }
    if (!slot) return err("tray icon `" + id + "` not found");
    std::optional<Status> out;
    auto ran = run_on_main([&] { out = op(*slot->native); });
    if (!ran) return ran;
    return std::move(*out);
}

// Turns a page message into a CommandCall. The order matters: the label and the responder are
// taken from `page` before it is moved, and the responder reads call.command after the name has
// been moved in.
void AppCore::on_invoke(std::shared_ptr<PageSession> page, InvokeMessage msg) {
    CommandCall call;
    call.core = shared_from_this();
    call.command = std::move(msg.command);
    call.args = std::move(msg.args);
    call.byte_body = msg.byte_body;
    call.bytes = std::move(msg.bytes);
    call.label = page->label();
    call.responder = Responder(page, msg.id, call.command);
    call.page = std::move(page);
    dispatch_call(std::move(call));
}

// Queues the call for the main thread, where the command hook either answers it or reports it as
// its own by returning true.
void AppCore::dispatch_call(CommandCall call) {
    engine->dispatch([this, call = std::move(call)]() mutable {
        bool handled = false;
        try {
            if (hooks.command) handled = hooks.command(call);
        } catch (const std::exception& e) {
            std::cerr << "orvane: command `" << call.command << "` failed: " << e.what() << std::endl;
            handled = false;
        }
        // `handled` is tested first: a body that hands its work to the pool, as spawn_command_task
        // does, has moved the call away and answers later. An unhandled call that was already
        // answered gets no second answer.
        if (!handled && !call.responder.answered()) {
            call.responder.reject("command `" + call.command + "` not found");
        }
    });
}

// ------------------------------------------------------------------ App

const AppContext& App::context() const { return core_->context; }
StateStore& App::states() const { return core_->states; }

Status App::emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) const {
    // The text is passed on as it stands, so it is parsed here first; the overloads taking a Json
    // value serialise it themselves and need no such check.
    if (!Json::accept(payload_json)) return err("event `" + std::string(event) + "`: the payload is not JSON");
    return core_->router->emit(label, event, payload_json);
}
Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    return core_->router->emit(label, event, json_text(payload));
}
Status App::emit_text_to(std::string_view label, std::string_view event, std::string_view text) const {
    // Wrapping the text in a Json string adds quotes and escapes: ab goes out as "ab", and a quote
    // inside it is escaped.
    return emit_to(label, event, Json(std::string(text)));
}
Status App::emit_signal_to(std::string_view label, std::string_view event) const {
    // A signal has no data, so its payload is the JSON literal null.
    return core_->router->emit(label, event, "null");
}
Status App::emit_to_all(std::string_view event, const Json& payload) const {
    // An empty label addresses all windows instead of one.
    return core_->router->emit(std::nullopt, event, json_text(payload));
}
Status App::emit_json_to_all(std::string_view event, std::string_view payload_json) const {
    if (!Json::accept(payload_json)) return err("event `" + std::string(event) + "`: the payload is not JSON");
    return core_->router->emit(std::nullopt, event, payload_json);
}

bool App::is_main_thread() const { return core_->engine->is_main_thread(); }
void App::post(Task task) const { core_->engine->dispatch(std::move(task)); }
Status App::run_on_main(const std::function<void()>& fn) const { return core_->run_on_main(fn); }
void App::request_exit(int code) const { core_->engine->quit(code); }
BlockingPool& App::blocking_pool() const { return core_->pool; }
// The result tells whether the pool took the task; false means that it will not run.
bool App::spawn_blocking(Task task) const { return core_->pool.spawn(std::move(task)); }

// The handle stores the label, not the native window. It does not keep the window open, and
// operations on it after the window has gone report that it was not found.
std::optional<Window> App::window(std::string_view label) const {
    if (!core_->has_window(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

std::vector<Window> App::windows() const {
    std::vector<Window> out;
    for (auto& label : core_->labels()) out.emplace_back(core_, label);
    return out;
}

Result<Window> App::create_window(WindowDefinition def) const { return core_->create_window(std::move(def)); }

Result<std::vector<Monitor>> App::monitors() const {
    std::vector<Monitor> out;
    auto ran = core_->run_on_main([&] { out = core_->engine->monitors(); });
    if (!ran) return err(ran.error());
    return out;
}

Result<std::optional<Monitor>> App::primary_monitor() const {
    std::optional<Monitor> out;
    auto ran = core_->run_on_main([&] { out = core_->engine->primary_monitor(); });
    if (!ran) return err(ran.error());
    return out;
}

Result<PhysicalPosition> App::cursor_position() const {
    std::optional<Result<PhysicalPosition>> out;
    auto ran = core_->run_on_main([&] { out.emplace(core_->engine->cursor_position()); });
    if (!ran) return err(ran.error());
    return std::move(*out);
}

Result<TrayIcon> App::create_tray(TrayDefinition def, TrayHook on_event) const {
    return core_->create_tray(std::move(def), std::move(on_event));
}

// ------------------------------------------------------------------ Window

App Window::app() const { return App(core_); }

// Carries out a window change. On the main thread it runs at once and returns the real status;
// elsewhere it checks that the window exists, queues the change and returns without waiting. The
// result of a queued change is discarded, so a window that vanishes in between goes unreported.
Requested Window::request(std::function<Status(NativeWindow&)> op) const {
    if (core_->engine->is_main_thread()) return core_->with_native(label_, op);
    if (!core_->has_window(label_)) return not_found(label_);
    // Captures the core and a copy of the label rather than this handle, which may be gone when
    // the task runs.
    core_->engine->dispatch([core = core_, label = label_, op = std::move(op)] { (void)core->with_native(label, op); });
    return Requested::queued_for_main();
}

// Reads a value from a window and, unlike request, waits for it. Three failures stay distinct: the
// loop has ended, the window is unknown, or op itself returned an error.
template <class T>
Result<T> Window::query(std::function<Result<T>(NativeWindow&)> op) const {
    std::optional<Result<T>> out;
    auto ran = core_->run_on_main([&] {
        Status s = core_->with_native(label_, [&](NativeWindow& w) {
            out.emplace(op(w));
            return Status{};
        });
        // with_native fails here only when the window is missing, because the inner function
        // returns success and leaves op's own error in `out`. One of the two thus fills `out` in
        // each case.
        if (!s) out.emplace(err(s.error()));
    });
    if (!ran) return err(ran.error());
    return std::move(*out);
}

Requested Window::show() const { return request([](NativeWindow& w) { return w.show(); }); }
Requested Window::hide() const { return request([](NativeWindow& w) { return w.hide(); }); }
Requested Window::set_focus() const { return request([](NativeWindow& w) { return w.set_focus(); }); }
Requested Window::minimize() const { return request([](NativeWindow& w) { return w.minimize(); }); }
Requested Window::unminimize() const { return request([](NativeWindow& w) { return w.unminimize(); }); }
Requested Window::maximize() const { return request([](NativeWindow& w) { return w.maximize(); }); }
Requested Window::unmaximize() const { return request([](NativeWindow& w) { return w.unmaximize(); }); }
Result<bool> Window::is_visible() const { return query<bool>([](NativeWindow& w) { return w.is_visible(); }); }
Result<bool> Window::is_minimized() const { return query<bool>([](NativeWindow& w) { return w.is_minimized(); }); }
Result<bool> Window::is_maximized() const { return query<bool>([](NativeWindow& w) { return w.is_maximized(); }); }
Result<bool> Window::is_focused() const { return query<bool>([](NativeWindow& w) { return w.is_focused(); }); }
Result<PhysicalSize> Window::inner_size() const {
    return query<PhysicalSize>([](NativeWindow& w) { return w.inner_size(); });
}
Result<PhysicalSize> Window::outer_size() const {
    return query<PhysicalSize>([](NativeWindow& w) { return w.outer_size(); });
}
Result<PhysicalPosition> Window::inner_position() const {
    return query<PhysicalPosition>([](NativeWindow& w) { return w.inner_position(); });
}
Result<PhysicalPosition> Window::outer_position() const {
    return query<PhysicalPosition>([](NativeWindow& w) { return w.outer_position(); });
}
Requested Window::set_inner_size(Size size) const {
    return request([size](NativeWindow& w) { return w.set_inner_size(size); });
}
Requested Window::set_outer_position(Position position) const {
    return request([position](NativeWindow& w) { return w.set_outer_position(position); });
}
Requested Window::set_min_inner_size(std::optional<LogicalSize> size) const {
    return request([size](NativeWindow& w) { return w.set_min_inner_size(size); });
}
Result<double> Window::scale_factor() const { return query<double>([](NativeWindow& w) { return w.scale_factor(); }); }
Result<std::optional<Monitor>> Window::current_monitor() const {
    return query<std::optional<Monitor>>([](NativeWindow& w) { return w.current_monitor(); });
}
// The engine answers this, not the window, but going through query means that an unknown label is
// still an error.
Result<std::optional<Monitor>> Window::primary_monitor() const {
    auto core = core_;
    return query<std::optional<Monitor>>(
        [core](NativeWindow&) -> Result<std::optional<Monitor>> { return core->engine->primary_monitor(); });
}
Result<std::vector<Monitor>> Window::available_monitors() const {
    auto core = core_;
    return query<std::vector<Monitor>>(
        [core](NativeWindow&) -> Result<std::vector<Monitor>> { return core->engine->monitors(); });
}
// Returns the first monitor whose bounds contain the point. A point outside all of them gives a
// successful but empty result, not an error.
Result<std::optional<Monitor>> Window::monitor_from_point(PhysicalPosition point) const {
    auto core = core_;
    return query<std::optional<Monitor>>([core, point](NativeWindow&) -> Result<std::optional<Monitor>> {
        for (auto& m : core->engine->monitors()) {
            if (m.bounds().contains(point)) return std::optional<Monitor>(m);
        }
        return std::optional<Monitor>();
    });
}
Result<PhysicalPosition> Window::cursor_position() const {
    auto core = core_;
    return query<PhysicalPosition>([core](NativeWindow&) { return core->engine->cursor_position(); });
}
Requested Window::set_always_on_top(bool on) const {
    return request([on](NativeWindow& w) { return w.set_always_on_top(on); });
}
Requested Window::set_shadow(bool on) const { return request([on](NativeWindow& w) { return w.set_shadow(on); }); }
Requested Window::start_drag() const { return request([](NativeWindow& w) { return w.start_drag(); }); }
Requested Window::set_opacity(std::uint8_t alpha) const {
    return request([alpha](NativeWindow& w) { return w.set_opacity(alpha); });
}
Requested Window::set_corner_preference(CornerPreference pref) const {
    return request([pref](NativeWindow& w) { return w.set_corner_preference(pref); });
}
Requested Window::set_border_color(BorderColor color) const {
    return request([color](NativeWindow& w) { return w.set_border_color(color); });
}
Requested Window::set_title(std::string title) const {
    return request([title = std::move(title)](NativeWindow& w) { return w.set_title(title); });
}
Requested Window::reload() const { return request([](NativeWindow& w) { return w.reload(); }); }

// Asks for a close the way the backend does, by sending close_requested through on_window_event,
// so the hook may refuse. Success therefore means that the request was delivered, not that the
// window has gone.
Requested Window::close() const {
    auto core = core_;
    auto label = label_;
    auto op = [core, label]() -> Status {
        // Checked again inside the task, because the window may have been destroyed while the
        // request was queued.
        if (!core->has_window(label)) return not_found(label);
        WindowEvent e;
        e.kind = WindowEvent::Kind::close_requested;
        core->on_window_event(label, e);
        return {};
    };
    if (core_->engine->is_main_thread()) return op();
    if (!core_->has_window(label_)) return not_found(label_);
    core_->engine->dispatch([op] { (void)op(); });
    return Requested::queued_for_main();
}

// Goes straight to destroy_window, so the hook cannot prevent it and hears of it only through the
// `destroyed` event. Off the main thread the close status is not reported back.
Requested Window::destroy() const {
    if (core_->engine->is_main_thread()) return core_->destroy_window(label_);
    if (!core_->has_window(label_)) return not_found(label_);
    core_->engine->dispatch([core = core_, label = label_] { (void)core->destroy_window(label); });
    return Requested::queued_for_main();
}

std::string Window::url() const { return core_->url_of(label_); }

Status Window::emit(std::string_view event, const Json& payload) const {
    return core_->router->emit(std::string_view(label_), event, json_text(payload));
}

// ------------------------------------------------------------------ TrayIcon

Status TrayIcon::set_icon(Icon icon) const {
    // Tray changes wait for the main thread and return the native status, where window setters
    // called from another thread only queue.
    return core_->with_tray(id_, [icon](NativeTray& t) { return t.set_icon(icon); });
}
Status TrayIcon::set_tooltip(std::string text) const {
    return core_->with_tray(id_, [text = std::move(text)](NativeTray& t) { return t.set_tooltip(text); });
}
Status TrayIcon::set_visible(bool visible) const {
    return core_->with_tray(id_, [visible](NativeTray& t) { return t.set_visible(visible); });
}

// ------------------------------------------------------------------ Application

Application::Application(AppContext context, std::unique_ptr<Engine> engine, std::unique_ptr<PageServer> server,
                         ShellHooks hooks)
    : core_(std::make_shared<AppCore>(std::move(context), std::move(engine), std::move(server), std::move(hooks))) {}

Application::~Application() = default;

// The handle shares ownership of the core, so it remains usable for as long as someone holds it.
App Application::handle() const { return App(core_); }
PageRouter& Application::router() const { return *core_->router; }
Result<int> Application::run() { return core_->run(); }

}  // namespace orvane::shell
