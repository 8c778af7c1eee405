// Internal to the Win32 backend: what the engine, windows, tray and web views
// share. Everything here runs on the main thread unless it says so.
#pragma once

#include "platform/win32/win32_util.hpp"  // windows.h after winsock2.h

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "shell/win32/win32_engine.hpp"
#include "shell/page_origin.hpp"

namespace orvane::shell::win32b {

// Window messages of the backend's own windows.
inline constexpr UINT kRunTasks = WM_APP + 1;   // the task window: drain the queue
inline constexpr UINT kQuitLoop = WM_APP + 2;   // the task window: end the loop
inline constexpr UINT kTrayNotify = WM_APP + 3; // a tray window: the icon's mouse message in lParam

// Window classes (tests find windows by them).
inline constexpr wchar_t kWindowClass[] = L"OrvaneWindow";
inline constexpr wchar_t kTrayClass[] = L"OrvaneTray";
inline constexpr wchar_t kTaskClass[] = L"OrvaneTasks";

// Runs tasks on the main thread in the order they were posted, from any
// thread, through one message to a message-only window. Once closed, posted
// tasks are destroyed without running.
class TaskQueue {
public:
    explicit TaskQueue(HWND target) : target_(target) {}
    ~TaskQueue() { close(); }
    void post(Task task);
    // Runs nothing more (the loop is ending); what is queued waits for close().
    void halt();
    // Drops what is queued and refuses what comes later.
    void close();
    // The task window's handler of kRunTasks.
    void drain();

private:
    HWND target_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
    bool halted_ = false;
};

class WebViewHost;

struct EngineState {
    Win32EngineOptions options;
    std::shared_ptr<TaskQueue> queue;
    EngineHost* host = nullptr;  // set while the loop runs
    std::shared_ptr<WebViewHost> web;  // none without a runtime

    // Reports to the host after the current message handler has returned, so
    // the app's hooks never run inside a window procedure.
    void report_window(const std::string& label, WindowEvent event);
    void report_tray(const std::string& id, TrayEvent event);
};

// ---- helpers (win32_engine.cpp)

using os::win32::narrow;
using os::win32::widen;
// An icon from RGBA pixels; nullptr when the icon is empty or its pixel
// count does not match its size. Caller destroys it.
HICON icon_from_rgba(const Icon& icon);
Monitor monitor_info(HMONITOR monitor);
double dpi_scale(UINT dpi);
UINT window_dpi(HWND window);
// The DPI a new window gets: that of the primary monitor.
UINT primary_dpi();

// ---- windows (win32_window.cpp)

struct WindowStyles {
    DWORD style = 0;
    DWORD ex_style = 0;
    bool operator==(const WindowStyles&) const = default;
};
// The Win32 styles of a window definition.
WindowStyles window_styles(const WindowDefinition& def);

Result<std::unique_ptr<NativeWindow>> make_window(std::shared_ptr<EngineState> state, const WindowDefinition& def,
                                                  const std::string& url, const Icon& icon);
Result<std::unique_ptr<NativeTray>> make_tray(std::shared_ptr<EngineState> state, const TrayDefinition& def);

// ---- web views (win32_web_view.cpp)

using shell::navigation_allowed;
using shell::url_origin;

// A window's page. Created at once; the web view itself follows when the
// runtime has made it, and takes the latest bounds and visibility then.
class PageView {
public:
    virtual ~PageView() = default;
    virtual void set_bounds(const RECT& client) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void parent_moved() = 0;
    virtual void focus() = 0;
    virtual void reload() = 0;
};

// The pages' environment: made once, on the first page's request.
class WebViewHost {
public:
    static std::shared_ptr<WebViewHost> make(const Win32EngineOptions& options);
    virtual ~WebViewHost() = default;
    virtual std::unique_ptr<PageView> create_page(HWND parent, const WindowDefinition& def, const std::string& url) = 0;
};

}  // namespace orvane::shell::win32b
