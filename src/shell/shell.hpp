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
#include "shell/channel.hpp"
#include "shell/engine.hpp"
#include "shell/geometry.hpp"
#include "shell/json_type.hpp"
#include "shell/page_session.hpp"
#include "shell/responder.hpp"
#include "shell/state_store.hpp"
#include "shell/task.hpp"

namespace orvane::shell {

class AppCore;
class App;

struct CommandCall;  // shell/command_call.hpp

// Receives every call on the main thread, one at a time. true: the call is
// answered (now or later, through call.responder, which may be moved away);
// false: not handled, and the shell answers "unknown command".
using CommandHook = std::function<bool(CommandCall& call)>;

class Window;
using WindowEventHook = std::function<void(const Window& window, WindowEvent& event)>;
using TrayHook = std::function<void(const App& app, const TrayEvent& event)>;
using SetupHook = std::function<Status(const App& app)>;

// Hooks (these and the tray's) run on the main thread while the event loop
// runs, and never after it has ended: when the loop ends, run() lets them go
// (and what they captured) before it destroys the windows that are left,
// which therefore get no `destroyed` event. A hook may capture what lives
// until run() returns.
struct ShellHooks {
    CommandHook command;
    SetupHook setup;              // once, after the configured windows exist
    WindowEventHook window_event;
};

// The answer of a window request (show, set_inner_size, ...). On the main
// thread the operation has run and this is its outcome. From another thread
// it was only queued for the main thread (queued()): ok then says that the
// window existed when it was asked, and a later failure is not reported back.
class [[nodiscard]] Requested {
public:
    // Done on the main thread, with its outcome.
    Requested(Status done) : status_(std::move(done)) {}
    static Requested queued_for_main() {
        Requested r{Status{}};
        r.queued_ = true;
        return r;
    }

    bool queued() const { return queued_; }
    bool ok() const { return status_.ok(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return status_.error(); }
    // As a Status: Ok when it ran well or was queued.
    const Status& status() const { return status_; }

private:
    Status status_;
    bool queued_ = false;
};

// A window by label. Operations fail with the shell's text once the window
// is gone.
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    App app() const;

    Requested show() const;
    Requested hide() const;
    Requested set_focus() const;
    Requested minimize() const;
    Requested unminimize() const;
    Requested maximize() const;
    Requested unmaximize() const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<bool> is_maximized() const;
    Result<bool> is_focused() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalSize> outer_size() const;
    Result<PhysicalPosition> inner_position() const;
    Result<PhysicalPosition> outer_position() const;
    Requested set_inner_size(Size size) const;
    Requested set_outer_position(Position position) const;
    Requested set_min_inner_size(std::optional<LogicalSize> size) const;
    Result<double> scale_factor() const;
    Result<std::optional<Monitor>> current_monitor() const;
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<std::vector<Monitor>> available_monitors() const;
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
    Result<PhysicalPosition> cursor_position() const;
    Requested set_always_on_top(bool on) const;
    Requested set_shadow(bool on) const;
    Requested start_drag() const;
    Requested set_opacity(std::uint8_t alpha) const;
    Requested set_corner_preference(CornerPreference pref) const;
    Requested set_border_color(BorderColor color) const;
    Requested set_title(std::string title) const;
    Requested reload() const;
    // Closes the window as the user would; a window-event hook may refuse.
    Requested close() const;
    // Closes the window without asking.
    Requested destroy() const;

    // The page URL with the window's token in its fragment.
    std::string url() const;
    // Hands one event to this window's pages that listen for it.
    Status emit(std::string_view event, const Json& payload) const;

private:
    Requested request(std::function<Status(NativeWindow&)> op) const;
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
