// The headless backend: the whole shell (bridge, pages, commands, events) on
// in-memory windows, for tests and browser tests without a display. Monitors
// and the cursor are what the test configures; user actions (closing, focus,
// file drops, tray clicks) are simulated through the methods at the end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/engine.hpp"

namespace orvane::shell {

struct HeadlessConfig {
    // Default: one 1920 x 1080 monitor at scale 1 with a 40-pixel task bar at the bottom.
    std::vector<Monitor> monitors;
    PhysicalPosition cursor;
    // Height of the title bar of windows with decorations (physical pixels).
    std::uint32_t title_bar = 30;
    // Called on the main thread once a window exists and its page can be loaded.
    std::function<void(const std::string& label, const std::string& url)> on_page;
};

struct HeadlessWindowState {
    std::string label;
    std::string url;
    std::string title;
    WindowDefinition definition;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool always_on_top = false;
    bool shadow = false;
    PhysicalPosition position;  // outer
    PhysicalSize size;          // inner
    std::optional<LogicalSize> min_size;
    double scale = 1.0;
    std::uint8_t opacity = 255;
    CornerPreference corner = CornerPreference::system_default;
    BorderColor border;
    int drags = 0;
    int reloads = 0;
    std::uint32_t icon_width = 0;
};

struct HeadlessTrayState {
    std::string id;
    std::string tooltip;
    bool visible = true;
    std::uint32_t icon_width = 0;
};

Monitor default_headless_monitor();

class HeadlessEngine final : public Engine {
public:
    explicit HeadlessEngine(HeadlessConfig config = {});
    ~HeadlessEngine() override;

    int run(EngineHost& host) override;
    void dispatch(Task task) override;
    bool is_main_thread() const override;
    void quit(int code) override;
    Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& def, const std::string& url,
                                                        const Icon& icon) override;
    Result<std::unique_ptr<NativeTray>> create_tray(const TrayDefinition& def) override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override;

    // ---- test side, any thread
    std::optional<HeadlessWindowState> window_state(const std::string& label) const;
    std::optional<HeadlessTrayState> tray_state(const std::string& id) const;
    bool running() const;
    void set_cursor_position(PhysicalPosition p);
    void set_monitors(std::vector<Monitor> monitors);
    // The user asks to close the window (the app may refuse).
    void simulate_close_request(const std::string& label);
    // The window system moves the keyboard focus to (or away from) the window.
    void simulate_focus(const std::string& label, bool focused);
    void simulate_drag_drop(const std::string& label, DragDropEvent event);
    void simulate_tray_click(const std::string& id, TrayEvent event);

    // Internal, for the window and tray objects (main thread).
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::shell
