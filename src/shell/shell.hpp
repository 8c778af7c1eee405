// The window shell: what the program sees of windows, web pages, events,
// commands and channels. Backends (gtk/, headless/) implement engine.hpp; the
// bridge (bridge/) carries pages' calls, events and channel data.
//
// Threads: the engine's event loop runs on the main thread. Window operations
// run there; from another thread a query (is_visible, sizes, monitors, ...)
// waits for its answer, a request (show, set_inner_size, ...) is queued in
// order and returns at once. Events, answers and channel sends never wait for
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/app_context.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/engine.hpp"
#include "shell/geometry.hpp"
#include "shell/json_type.hpp"
#include "shell/page_session.hpp"
#include "shell/state_store.hpp"
#include "shell/task.hpp"

namespace orvane::shell {

class AppCore;
class App;

// A binary channel into one page, created by the page and passed as a
// command argument ("__CHANNEL__:<id>"). Bound to that page: once the page is
// gone (closed, reloaded) every send fails.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<PageSession> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}

    std::uint32_t id() const { return id_; }
    bool is_open() const { return page_ && !page_->closed(); }
    // Sends one message, waiting while the page's queue is full (never for
    // the main thread); fails once the page is gone.
    Status send(std::vector<std::uint8_t> bytes) const;
    Status send(std::span<const std::uint8_t> bytes) const;

private:
    std::shared_ptr<PageSession> page_;
    std::uint32_t id_ = 0;
};

// The answer of one command call, used exactly once from any thread. A call
// dropped without an answer is answered with an error, so no page waits
// forever; answers after the first are ignored (and return false).
class Responder {
public:
    Responder() = default;
    Responder(std::weak_ptr<PageSession> page, std::uint64_t call_id, std::string command);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    bool resolve(const Json& value);
    // `json_text` is passed through unchanged (a ready record such as the
    // preferences); text that is not JSON is answered as an error instead.
    bool resolve_json(std::string_view json_text);
    bool resolve_null();
    bool reject(std::string_view error_text);
    bool answered() const { return answered_; }

private:
    bool send(bool ok, std::string_view value_json);
    std::weak_ptr<PageSession> page_;
    std::uint64_t call_id_ = 0;
    std::string command_;
    bool answered_ = true;  // an empty responder has nothing to answer
};

struct CommandCall;  // shell/command_call.hpp

// Receives every call on the main thread, one at a time. true: the call is
// answered (now or later, through call.responder, which may be moved away);
// false: not handled, and the shell answers "unknown command".
using CommandHook = std::function<bool(CommandCall& call)>;

class Window;
using WindowEventHook = std::function<void(const Window& window, WindowEvent& event)>;
using TrayHook = std::function<void(const App& app, const TrayEvent& event)>;
using SetupHook = std::function<Status(const App& app)>;

struct ShellHooks {
    CommandHook command;
    SetupHook setup;              // once, after the configured windows exist
    WindowEventHook window_event;
};

// A window by label. Operations fail with the shell's text once the window
// is gone.
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    App app() const;

    Status show() const;
    Status hide() const;
    Status set_focus() const;
    Status minimize() const;
    Status unminimize() const;
    Status maximize() const;
    Status unmaximize() const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<bool> is_maximized() const;
    Result<bool> is_focused() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalSize> outer_size() const;
    Result<PhysicalPosition> inner_position() const;
    Result<PhysicalPosition> outer_position() const;
    Status set_inner_size(Size size) const;
    Status set_outer_position(Position position) const;
    Status set_min_inner_size(std::optional<LogicalSize> size) const;
    Result<double> scale_factor() const;
    Result<std::optional<Monitor>> current_monitor() const;
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<std::vector<Monitor>> available_monitors() const;
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
    Result<PhysicalPosition> cursor_position() const;
    Status set_always_on_top(bool on) const;
    Status set_shadow(bool on) const;
    Status start_drag() const;
    Status set_opacity(std::uint8_t alpha) const;
    Status set_corner_preference(CornerPreference pref) const;
    Status set_border_color(BorderColor color) const;
    Status set_title(std::string title) const;
    Status reload() const;
    // Closes the window as the user would; a window-event hook may refuse.
    Status close() const;
    // Closes the window without asking.
    Status destroy() const;

    // The page URL with the window's token in its fragment.
    std::string url() const;
    // Hands one event to this window's pages that listen for it.
    Status emit(std::string_view event, const Json& payload) const;

private:
    Status request(std::function<Status(NativeWindow&)> op) const;
    template <class T>
    Result<T> query(std::function<Result<T>(NativeWindow&)> op) const;
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

class TrayIcon {
public:
    TrayIcon(std::shared_ptr<AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    Status set_icon(Icon icon) const;
    Status set_tooltip(std::string text) const;
    Status set_visible(bool visible) const;

private:
    std::shared_ptr<AppCore> core_;
    std::string id_;
};

// The application handle: cheap to copy, valid from any thread.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const AppContext& context() const;

    // ------------------------------------------------ state store
    template <class T>
    bool manage(std::shared_ptr<T> value) const { return states().manage<T>(std::move(value)); }
    template <class T>
    std::shared_ptr<T> state() const { return states().get<T>(); }
    StateStore& states() const;

    // ------------------------------------------------ events
    // Event names: letters, digits, '-', '/', ':', '_'. A window that does not
    // exist or a page that does not listen receives nothing; nothing is kept
    // for later.
    Status emit_to(std::string_view label, std::string_view event, const Json& payload) const;
    Status emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) const;
    Status emit_text_to(std::string_view label, std::string_view event, std::string_view text) const;
    Status emit_signal_to(std::string_view label, std::string_view event) const;
    Status emit_to_all(std::string_view event, const Json& payload) const;
    Status emit_json_to_all(std::string_view event, std::string_view payload_json) const;

    // ------------------------------------------------ threads
    bool is_main_thread() const;
    // Runs the task on the main thread, after what is queued already.
    void post(Task task) const;
    // Runs fn on the main thread and waits for it (at once when called there).
    // Fails when the event loop has ended.
    Status run_on_main(const std::function<void()>& fn) const;
    // Ends the event loop with the code.
    void request_exit(int code) const;
    BlockingPool& blocking_pool() const;
    bool spawn_blocking(Task task) const;

    // ------------------------------------------------ windows
    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;
    // Creates a window now (labels: letters, digits, '-', '/', ':', '_').
    Result<Window> create_window(WindowDefinition def) const;
    Result<std::vector<Monitor>> monitors() const;
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<PhysicalPosition> cursor_position() const;

    // ------------------------------------------------ tray
    Result<TrayIcon> create_tray(TrayDefinition def, TrayHook on_event) const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    std::shared_ptr<AppCore> core_;
};

// The server that carries pages to and from the core (the bridge).
class PageRouter;
class PageServer {
public:
    virtual ~PageServer() = default;
    // Starts serving on a thread of its own.
    virtual Status start(PageRouter& router) = 0;
    // "http://127.0.0.1:PORT"
    virtual std::string origin() const = 0;
    // "ws://127.0.0.1:PORT"
    virtual std::string ipc_origin() const = 0;
    // Stops serving and closes every page connection; joins the thread.
    virtual void stop() = 0;
};

// Owns the application: context, engine, page server and hooks. Build it on
// the main thread, then run().
class Application {
public:
    Application(AppContext context, std::unique_ptr<Engine> engine, std::unique_ptr<PageServer> server,
                ShellHooks hooks);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    App handle() const;
    PageRouter& router() const;
    // Starts the page server, runs the event loop (creating the configured
    // windows, then the setup hook) and returns the exit code. A setup hook
    // failure is printed to standard error and ends the loop with code 1.
    Result<int> run();

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace orvane::shell
