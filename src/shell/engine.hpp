// The backend interface of the window shell. A backend (gtk/, headless/)
// implements Engine, NativeWindow and NativeTray in one file each; nothing
// above this interface includes a toolkit header. Every method of
// NativeWindow and NativeTray, and Engine::create_window / create_tray /
// monitors / cursor_position, runs on the main thread only; App takes care of
// getting there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "shell/app_context.hpp"
#include "shell/geometry.hpp"
#include "shell/task.hpp"

namespace orvane::shell {

// DWM corner preference (DWMWA_WINDOW_CORNER_PREFERENCE values).
enum class CornerPreference : std::uint32_t { system_default = 0, do_not_round = 1, round = 2, round_small = 3 };

// DWM border colour as a COLORREF (0x00BBGGRR); the two special values below.
struct BorderColor {
    std::uint32_t colorref = 0xFFFFFFFF;
    static constexpr std::uint32_t none = 0xFFFFFFFE;
    static constexpr std::uint32_t system_default = 0xFFFFFFFF;
};

enum class DragDropKind { enter, over, drop, leave };

struct DragDropEvent {
    DragDropKind kind = DragDropKind::drop;
    std::vector<std::string> paths;  // UTF-8; empty for over and leave
    PhysicalPosition position;       // in the window's client area; zero for leave
};

// What happens to a window, reported by the backend through EngineHost.
struct WindowEvent {
    enum class Kind { close_requested, focused, drag_drop, destroyed };
    Kind kind = Kind::close_requested;
    bool focused = false;           // Kind::focused: gained (true) or lost
    DragDropEvent drag_drop;        // Kind::drag_drop
    // Kind::close_requested: a handler sets this to keep the window open.
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayEvent {
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
    PhysicalPosition position;  // the pointer, in screen coordinates
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_focused() = 0;

    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalPosition> inner_position() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Status set_inner_size(const Size& size) = 0;
    virtual Status set_outer_position(const Position& position) = 0;
    virtual Status set_min_inner_size(std::optional<LogicalSize> size) = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;

    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_shadow(bool on) = 0;
    // A system move that follows the pointer while the primary button is held.
    virtual Status start_drag() = 0;
    // 255 is opaque.
    virtual Status set_opacity(std::uint8_t alpha) = 0;
    virtual Status set_corner_preference(CornerPreference pref) = 0;
    virtual Status set_border_color(BorderColor color) = 0;
    virtual Status set_title(const std::string& title) = 0;
    virtual Status set_icon(const Icon& icon) = 0;
    // Loads the page again from its URL.
    virtual Status reload() = 0;
    // Destroys the native window at once. The backend reports nothing for it
    // (the shell sends Kind::destroyed itself); it reports Kind::destroyed only
    // for a window that the window system destroyed on its own. A user's close
    // is reported as Kind::close_requested and left to the shell.
    virtual Status close() = 0;
    // The window's page has shown a frame: its first, or its first since the
    // window was shown again.
    virtual void page_painted() {}
};

struct TrayDefinition {
    std::string id;
    Icon icon;
    std::string tooltip;
};

class NativeTray {
public:
    virtual ~NativeTray() = default;
    virtual Status set_icon(const Icon& icon) = 0;
    virtual Status set_tooltip(const std::string& text) = 0;
    virtual Status set_visible(bool visible) = 0;
};

// What the shell core offers a backend: the events it reports. Called on the
// main thread.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    // Once, when the event loop is ready and before it handles anything else.
    virtual void on_ready() = 0;
    virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
    virtual void on_tray_event(const std::string& tray_id, const TrayEvent& event) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    // Runs the event loop on the calling thread (the main thread) until quit;
    // returns the exit code given to quit.
    virtual int run(EngineHost& host) = 0;
    // Any thread: runs the task on the main thread, in order. Tasks still
    // queued when the loop ends, and tasks dispatched after it, are destroyed
    // without running (promptly: a thread may be waiting for them).
    virtual void dispatch(Task task) = 0;
    virtual bool is_main_thread() const = 0;
    // Any thread: ends the event loop with the code.
    virtual void quit(int code) = 0;

    // The window as defined (logical sizes, centred on its monitor when asked,
    // hidden when not visible), loading `url`; `icon` when it has none of its own.
    virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& def,
                                                                const std::string& url,
                                                                const Icon& icon) = 0;
    virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayDefinition& def) = 0;
    // Page API options added to each page's URL fragment: how this engine's
    // web view takes channel data best ("&channels=ws" keeps it on the
    // WebSocket).
    virtual std::string page_options() const { return {}; }
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual Result<PhysicalPosition> cursor_position() = 0;
};

}  // namespace orvane::shell
