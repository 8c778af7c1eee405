// The engine: COM and DPI awareness, the message loop, tasks from other
// threads through a message-only window, monitors and the pointer.

#include "shell/win32/win32_backend.hpp"  // windows.h first

#include <shellscalingapi.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace orvane::shell {

using namespace win32b;

namespace win32b {

// ------------------------------------------------------------------ TaskQueue

void TaskQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            if (!scheduled_) {
                scheduled_ = true;
                ::PostMessageW(target_, kRunTasks, 0, 0);
            }
            return;
        }
    }
    task = Task();  // destroyed outside the lock: it may post or wait in turn
}

void TaskQueue::halt() {
    std::lock_guard lock(mutex_);
    halted_ = true;
}

void TaskQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        scheduled_ = false;
        dropped.swap(tasks_);
    }
    dropped.clear();
}

void TaskQueue::drain() {
    // One batch per message, so painting and input are not starved by a flood.
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        batch.swap(tasks_);
    }
    while (!batch.empty()) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || halted_) return;  // the rest is destroyed unrun, outside the lock
        }
        Task t = std::move(batch.front());
        batch.pop_front();
        t();
    }
}

// ------------------------------------------------------------------ EngineState

void EngineState::report_window(const std::string& label, WindowEvent event) {
    queue->post([this, label, event]() mutable {
        if (host) host->on_window_event(label, event);
    });
}

void EngineState::report_tray(const std::string& id, TrayEvent event) {
    queue->post([this, id, event] {
        if (host) host->on_tray_event(id, event);
    });
}

// ------------------------------------------------------------------ helpers

HICON icon_from_rgba(const Icon& icon) {
    if (icon.empty() || icon.width == 0 || icon.height == 0) return nullptr;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = static_cast<LONG>(icon.width);
    h.bV5Height = -static_cast<LONG>(icon.height);  // top-down
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {  // RGBA -> BGRA
        out[i] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i];
        out[i + 3] = icon.rgba[i + 3];
    }
    HBITMAP mask = ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON result = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    if (mask) ::DeleteObject(mask);
    return result;
}

double dpi_scale(UINT dpi) { return dpi ? dpi / 96.0 : 1.0; }

UINT window_dpi(HWND window) {
    UINT dpi = ::GetDpiForWindow(window);
    return dpi ? dpi : 96;
}

namespace {
UINT monitor_dpi(HMONITOR monitor) {
    UINT x = 96, y = 96;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return 96;
    return x;
}
}  // namespace

UINT primary_dpi() { return monitor_dpi(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)); }

Monitor monitor_info(HMONITOR monitor) {
    Monitor m;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    m.name = narrow(info.szDevice);
    const RECT& r = info.rcMonitor;
    const RECT& w = info.rcWork;
    m.position = {r.left, r.top};
    m.size = {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
    m.work_area = Rect{{w.left, w.top}, {static_cast<std::uint32_t>(w.right - w.left), static_cast<std::uint32_t>(w.bottom - w.top)}};
    m.scale_factor = dpi_scale(monitor_dpi(monitor));
    return m;
}

}  // namespace win32b

namespace {

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* queue = reinterpret_cast<TaskQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case kRunTasks:
            if (queue) queue->drain();
            return 0;
        case kQuitLoop:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

class Win32Engine final : public Engine {
public:
    Win32Engine(Win32EngineOptions options, HWND task_window, bool com)
        : state_(std::make_shared<EngineState>()), task_window_(task_window), com_(com) {
        state_->options = std::move(options);
        state_->queue = std::make_shared<TaskQueue>(task_window_);
        ::SetWindowLongPtrW(task_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_->queue.get()));
        if (state_->options.runtime) state_->web = WebViewHost::make(state_->options);
    }

    ~Win32Engine() override {
        state_->queue->close();
        state_->web.reset();
        ::SetWindowLongPtrW(task_window_, GWLP_USERDATA, 0);
        ::DestroyWindow(task_window_);
        if (com_) ::OleUninitialize();
    }

    int run(EngineHost& host) override {
        main_thread_ = ::GetCurrentThreadId();
        state_->host = &host;
        running_.store(true);
        host.on_ready();
        bool stop;
        {
            std::lock_guard lock(mutex_);
            stop = quit_;
        }
        if (!stop) {
            MSG msg;
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        running_.store(false);
        state_->queue->close();
        state_->host = nullptr;
        std::lock_guard lock(mutex_);
        return code_;
    }

    void dispatch(Task task) override { state_->queue->post(std::move(task)); }

    bool is_main_thread() const override { return running_.load() && ::GetCurrentThreadId() == main_thread_; }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
            quit_ = true;
            code_ = code;
        }
        state_->queue->halt();
        // Through the loop itself, so a quit that races the loop's start is
        // not lost.
        ::PostMessageW(task_window_, kQuitLoop, 0, 0);
    }

    Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& def, const std::string& url,
                                                        const Icon& icon) override {
        return make_window(state_, def, url, icon);
    }

    Result<std::unique_ptr<NativeTray>> create_tray(const TrayDefinition& def) override {
        return make_tray(state_, def);
    }

    std::vector<Monitor> monitors() override {
        std::vector<HMONITOR> handles;
        ::EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
                reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(m);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&handles));
        std::vector<Monitor> out;
        for (HMONITOR m : handles) out.push_back(monitor_info(m));
        return out;
    }

    std::optional<Monitor> primary_monitor() override {
        HMONITOR m = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        if (!m) return std::nullopt;
        return monitor_info(m);
    }

    Result<PhysicalPosition> cursor_position() override {
        POINT p{};
        if (!::GetCursorPos(&p)) return err("cannot read the pointer position: " + os::win32::last_win32_error().text);
        return PhysicalPosition{p.x, p.y};
    }

private:
    std::shared_ptr<EngineState> state_;
    HWND task_window_;
    bool com_;
    DWORD main_thread_ = 0;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    bool quit_ = false;
    int code_ = 0;
};

}  // namespace

Result<std::unique_ptr<Engine>> make_win32_engine(Win32EngineOptions options) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Sizes and positions are physical pixels; each window follows its monitor's DPI.
        if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) ::SetProcessDPIAware();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = task_window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kTaskClass;
        ::RegisterClassExW(&wc);
    });
    // WebView2 and OLE drag and drop want a single-threaded apartment.
    const HRESULT hr = ::OleInitialize(nullptr);
    const bool com = SUCCEEDED(hr);
    HWND tasks = ::CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (!tasks) {
        if (com) ::OleUninitialize();
        return err("cannot create the message window: " + os::win32::last_win32_error().text);
    }
    return std::unique_ptr<Engine>(std::make_unique<Win32Engine>(std::move(options), tasks, com));
}

}  // namespace orvane::shell
