// The shared state behind App, Window and Application handles (internal to
// the shell).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/page_router.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

// Holds what the shell's handles share: the engine, page server, hooks, state store, worker pool
// and the tables of windows and trays. The engine reports back through the EngineHost overrides,
// while page calls have their own private entry points, on_invoke and dispatch_call. Instances
// have to be owned by a shared_ptr before shared_from_this can be used. Member order matters:
// destruction runs in reverse, so the pool joins its workers while the state store, hooks, server
// and engine still exist.
class AppCore final : public EngineHost, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(AppContext context, std::unique_ptr<Engine> engine, std::unique_ptr<PageServer> server,
            ShellHooks hooks);
    ~AppCore() override;

    // EngineHost (main thread)
    void on_ready() override;
    void on_window_event(const std::string& label, WindowEvent& event) override;
    void on_tray_event(const std::string& tray_id, const TrayEvent& event) override;

    Result<int> run();
    Status run_on_main(const std::function<void()>& fn);
    Result<Window> create_window(WindowDefinition def);
    // Main thread only.
    Status with_native(const std::string& label, const std::function<Status(NativeWindow&)>& op);
    Status destroy_window(const std::string& label);
    bool has_window(std::string_view label) const;
    std::vector<std::string> labels() const;
    std::string url_of(std::string_view label) const;

    Result<TrayIcon> create_tray(TrayDefinition def, TrayHook hook);
    Status with_tray(const std::string& id, const std::function<Status(NativeTray&)>& op);

    AppContext context;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<PageServer> server;
    ShellHooks hooks;
    StateStore states;
    BlockingPool pool;
    std::unique_ptr<PageRouter> router;

private:
    void on_invoke(std::shared_ptr<PageSession> page, InvokeMessage call);
    void dispatch_call(CommandCall call);

    struct WindowSlot {
        WindowDefinition def;
        std::string url;
        std::unique_ptr<NativeWindow> native;  // touched on the main thread only
    };
    struct TraySlot {
        std::unique_ptr<NativeTray> native;
        TrayHook hook;
    };
    mutable std::mutex mutex_;
    // Slots are shared pointers, so a holder can keep one alive after its entry leaves the map.
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, std::shared_ptr<WindowSlot>, std::less<>> windows_;
    std::map<std::string, std::shared_ptr<TraySlot>, std::less<>> trays_;
    bool setup_failed_ = false;
};

}  // namespace orvane::shell
