// A window: a top-level HWND holding the page's web view. Sizes and
// positions are physical pixels; logical ones are scaled by the window's DPI.
#include "shell/win32/win32_backend.hpp"  // windows.h first

#include <dwmapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include "platform/win32/window_attributes.hpp"

namespace orvane::shell::win32b {

// Creates the top-level windows and serves their operations and messages. make_window builds a
// Win32ShellWindow: styles from the definition, the outer size from the wanted client size and the
// DPI, then the HWND, the icon and the page. From then on the window procedure finds the object
// through the window's user data, and handle() passes size and move messages to the page and
// focus, close and drop messages to the engine state. Resizing operations change the HWND and let
// WM_SIZE refit the page. Once the window is destroyed hwnd_ is null, and operations return an
// error.
WindowStyles window_styles(const WindowDefinition& def) {
    WindowStyles s;
    s.style = WS_CLIPCHILDREN;
    if (def.decorations) {
        s.style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        if (def.resizable) s.style |= WS_THICKFRAME;
        if (def.maximizable && def.resizable) s.style |= WS_MAXIMIZEBOX;
    } else {
        // Frameless: the system menu keeps minimise and close on the task
        // bar's button; a resizable one keeps its sizing frame for the
        // system, drawn as client area (WM_NCCALCSIZE).
        s.style |= WS_POPUP | WS_SYSMENU;
        if (def.resizable) s.style |= WS_THICKFRAME;
    }
    if (def.minimizable) s.style |= WS_MINIMIZEBOX;
    if (def.always_on_top) s.ex_style |= WS_EX_TOPMOST;
    // A tool window has no task bar button.
    s.ex_style |= def.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (def.drag_drop) s.ex_style |= WS_EX_ACCEPTFILES;
    return s;
}

namespace {

constexpr const char* kGone = "the window has been destroyed";

LRESULT CALLBACK shell_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Registers once per process however many windows are made. A failed registration shows up as an
// error from CreateWindowExW.
void register_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = shell_window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = nullptr;  // painted by the page (or left clear for a transparent one)
        wc.lpszClassName = kWindowClass;
        ::RegisterClassExW(&wc);
    });
}

// Must not move once built, since the window's user data holds its raw address. The HWND can go
// before the object does, by close() or from outside; the object then stays usable and answers
// with kGone.
class Win32ShellWindow final : public NativeWindow {
public:
    Win32ShellWindow(std::shared_ptr<EngineState> state, const WindowDefinition& def, std::string url)
        : s_(std::move(state)), def_(def), url_(std::move(url)), min_(def.min_size) {}

    // The page goes while its parent window still exists. With the user data cleared, the messages
    // of DestroyWindow no longer reach handle(), so dropping the object reports no destroyed
    // event. The icon goes last, when the window no longer uses it.
    ~Win32ShellWindow() override {
        page_.reset();
        if (hwnd_) {
            closing_ = true;
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(hwnd_);
        }
        destroy_icons();
    }

    Status build(const Icon& icon) {
        register_class();
        const WindowStyles st = window_styles(def_);
        // The window has no DPI of its own before it exists, so the primary monitor's is used;
        // this is checked again below for frameless windows.
        const UINT dpi = primary_dpi();
        const double scale = dpi_scale(dpi);
        LogicalSize size = def_.size;
        // At a scale of 1.5, a size of 300 by 500 with a minimum of 400 by 300 becomes 400 by 500
        // logical and 600 by 750 physical pixels.
        if (min_) {
            size.width = std::max(size.width, min_->width);
            size.height = std::max(size.height, min_->height);
        }
        const PhysicalSize inner = to_physical(size, scale);
        const SIZE outer = outer_for(inner, st, dpi);
        int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
        if (def_.position) {
            const PhysicalPosition p = to_physical(*def_.position, scale);
            x = p.x;
            y = p.y;
        } else if (def_.center) {
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
            // The work area leaves out the task bar. With an area of 1920 by 1040 from 0, 0 and an
            // outer size of 800 by 600 the window lands at 560, 220; one taller than the area gets
            // a y above its top edge.
            const RECT& a = mi.rcWork;
            x = a.left + ((a.right - a.left) - outer.cx) / 2;
            y = a.top + ((a.bottom - a.top) - outer.cy) / 2;
        }
        const std::wstring title = widen(def_.title);
        // The last argument reaches shell_window_proc in WM_NCCREATE, which is how later messages
        // during creation already find the object and hwnd_.
        hwnd_ = ::CreateWindowExW(st.ex_style, kWindowClass, title.c_str(), st.style, x, y, outer.cx, outer.cy,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
        if (!hwnd_) return err("cannot create window `" + def_.label + "`: " + os::win32::last_win32_error().text);
        if (!def_.decorations) {
            // The frame is gone from the client's point of view: recompute it.
            ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            // The client size can differ from the one asked for, for instance when the window
            // opened on a monitor with another DPI; inner is then set again.
            if (window_dpi(hwnd_) != dpi || client_size() != inner) apply_inner(inner);
        }
        (void)set_icon(icon);
        if (def_.shadow && !def_.decorations) (void)set_shadow(true);
        if (s_->web && !url_.empty()) {
            page_ = s_->web->create_page(hwnd_, def_, url_);
            RECT client{};
            ::GetClientRect(hwnd_, &client);
            // The WM_SIZE of the creation came before page_ existed, so the first bounds are given
            // by hand.
            page_->set_bounds(client);
        }
        if (def_.maximized && def_.maximizable && def_.resizable) ::ShowWindow(hwnd_, SW_MAXIMIZE);
        if (def_.visible) (void)show();
        return {};
    }

    // ---------------------------------------------------------------- NativeWindow

    Status show() override {
        if (!hwnd_) return err(kGone);
        ::ShowWindow(hwnd_, def_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
        // The web view keeps its own visibility and has to be told.
        if (page_) page_->set_visible(true);
        return {};
    }
    Status hide() override {
        if (!hwnd_) return err(kGone);
        ::ShowWindow(hwnd_, SW_HIDE);
        if (page_) page_->set_visible(false);
        return {};
    }
    // A minimised or hidden window is brought back first, since it cannot usefully take the focus.
    // The focus is then passed on into the web view, because with the HWND alone focused the keys
    // would not reach the page.
    Status set_focus() override {
        if (!hwnd_) return err(kGone);
        if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
        if (!::IsWindowVisible(hwnd_)) {
            ::ShowWindow(hwnd_, SW_SHOW);
            if (page_) page_->set_visible(true);
        }
        ::SetForegroundWindow(hwnd_);
        ::SetActiveWindow(hwnd_);
        if (page_) page_->focus();
        return {};
    }
    Status minimize() override {
        if (!hwnd_) return err(kGone);
        if (def_.minimizable) ::ShowWindow(hwnd_, SW_MINIMIZE);
        return {};
    }
    Status unminimize() override {
        if (!hwnd_) return err(kGone);
        // SW_RESTORE would also take a maximised window back to its normal size, so it is sent
        // only to a minimised one.
        if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
        return {};
    }
    Status maximize() override {
        if (!hwnd_) return err(kGone);
        if (def_.maximizable && def_.resizable) ::ShowWindow(hwnd_, SW_MAXIMIZE);
        return {};
    }
    Status unmaximize() override {
        if (!hwnd_) return err(kGone);
        if (::IsZoomed(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
        return {};
    }
    Result<bool> is_visible() override {
        if (!hwnd_) return err(kGone);
        return ::IsWindowVisible(hwnd_) != FALSE;
    }
    Result<bool> is_minimized() override {
        if (!hwnd_) return err(kGone);
        return ::IsIconic(hwnd_) != FALSE;
    }
    Result<bool> is_maximized() override {
        if (!hwnd_) return err(kGone);
        return ::IsZoomed(hwnd_) != FALSE;
    }
    Result<bool> is_focused() override {
        if (!hwnd_) return err(kGone);
        return active_;
    }

    Result<PhysicalSize> inner_size() override {
        if (!hwnd_) return err(kGone);
        return client_size();
    }
    Result<PhysicalSize> outer_size() override {
        if (!hwnd_) return err(kGone);
        RECT r{};
        ::GetWindowRect(hwnd_, &r);
        return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
    }
    Result<PhysicalPosition> inner_position() override {
        if (!hwnd_) return err(kGone);
        POINT p{0, 0};
        ::ClientToScreen(hwnd_, &p);
        return PhysicalPosition{p.x, p.y};
    }
    Result<PhysicalPosition> outer_position() override {
        if (!hwnd_) return err(kGone);
        RECT r{};
        ::GetWindowRect(hwnd_, &r);
        return PhysicalPosition{r.left, r.top};
    }
    Status set_inner_size(const Size& size) override {
        if (!hwnd_) return err(kGone);
        const double scale = dpi_scale(window_dpi(hwnd_));
        PhysicalSize p = to_physical(size, scale);
        // The minimum wins over a smaller request in each direction separately: with a minimum of
        // 600 by 450 pixels, 500 by 500 becomes 600 by 500. The floor of 1 below keeps a zero
        // request from asking for an empty client area.
        if (min_) {
            const PhysicalSize min = to_physical(*min_, scale);
            p.width = std::max(p.width, min.width);
            p.height = std::max(p.height, min.height);
        }
        p.width = std::max<std::uint32_t>(p.width, 1);
        p.height = std::max<std::uint32_t>(p.height, 1);
        apply_inner(p);
        return {};
    }
    Status set_outer_position(const Position& position) override {
        if (!hwnd_) return err(kGone);
        const PhysicalPosition p = to_physical(position, dpi_scale(window_dpi(hwnd_)));
        ::SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    }
    Status set_min_inner_size(std::optional<LogicalSize> size) override {
        if (!hwnd_) return err(kGone);
        // None lifts the limit and leaves the size alone. A new minimum also grows a window that
        // is now too small, since WM_GETMINMAXINFO alone would act only at the next resize.
        min_ = size;
        if (min_) {
            const PhysicalSize now = client_size();
            const PhysicalSize min = to_physical(*min_, dpi_scale(window_dpi(hwnd_)));
            if (now.width < min.width || now.height < min.height) {
                apply_inner({std::max(now.width, min.width), std::max(now.height, min.height)});
            }
        }
        return {};
    }
    Result<double> scale_factor() override {
        if (!hwnd_) return err(kGone);
        return dpi_scale(window_dpi(hwnd_));
    }
    Result<std::optional<Monitor>> current_monitor() override {
        if (!hwnd_) return err(kGone);
        HMONITOR m = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
        if (!m) return std::optional<Monitor>();
        return std::optional<Monitor>(monitor_info(m));
    }

    Status set_always_on_top(bool on) override {
        if (!hwnd_) return err(kGone);
        if (!::SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
            return err("窗口置顶设置失败: " + os::win32::last_win32_error().text);
        }
        return {};
    }
    // A frameless window gets the system's shadow from a one-pixel frame
    // extended into its client area; a decorated one has it anyway.
    Status set_shadow(bool on) override {
        if (!hwnd_) return err(kGone);
        if (def_.decorations) return {};
        const int m = on ? 1 : 0;
        MARGINS margins{m, m, m, m};
        (void)::DwmExtendFrameIntoClientArea(hwnd_, &margins);  // no composition: nothing to extend
        return {};
    }
    // SendMessageW returns when the move loop ends, so this call lasts as long as the drag.
    // GetAsyncKeyState reads the physical buttons, hence the look at SM_SWAPBUTTON for swapped
    // ones. The capture is released so that the loop can take the mouse.
    Status start_drag() override {
        if (!hwnd_) return err(kGone);
        // The system's move loop follows the pointer while the primary button
        // is held; without a held button there is nothing to follow.
        if (!(::GetAsyncKeyState(::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000)) return {};
        ::ReleaseCapture();
        ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return {};
    }
    Status set_opacity(std::uint8_t alpha) override {
        if (!hwnd_) return err(kGone);
        if (auto r = os::win32::set_layered_alpha(hwnd_, alpha); !r) return err("窗口不透明度设置失败: " + r.error().text);
        return {};
    }
    Status set_corner_preference(CornerPreference pref) override {
        if (!hwnd_) return err(kGone);
        // The enumerator's number is handed to DWM unchanged, so CornerPreference must keep DWM's
        // values.
        auto r = os::win32::set_dwm_attribute(hwnd_, os::win32::kDwmWindowCornerPreference, static_cast<std::uint32_t>(pref));
        if (!r) return err("窗口圆角设置失败: " + r.error().text);
        return {};
    }
    Status set_border_color(BorderColor color) override {
        if (!hwnd_) return err(kGone);
        auto r = os::win32::set_dwm_attribute(hwnd_, os::win32::kDwmBorderColor, color.colorref);
        if (!r) return err("窗口边框颜色设置失败: " + r.error().text);
        return {};
    }
    Status set_title(const std::string& title) override {
        if (!hwnd_) return err(kGone);
        ::SetWindowTextW(hwnd_, widen(title).c_str());
        return {};
    }
    // The new icon is given to the window before the old one is destroyed, so the window is not
    // left with a freed handle. On bad pixels the old icon stays.
    Status set_icon(const Icon& icon) override {
        if (!hwnd_) return err(kGone);
        HICON h = icon_from_rgba(icon);
        if (!h) return err("the icon's pixels do not match its size");
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(h));
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(h));
        destroy_icons();
        icon_ = h;
        return {};
    }
    Status reload() override {
        if (!hwnd_) return err(kGone);
        if (page_) page_->reload();
        return {};
    }
    Status close() override {
        if (!hwnd_) return err(kGone);
        // Set first because WM_DESTROY runs inside DestroyWindow and reads it: a close asked for
        // by the program reports no destroyed event. WM_DESTROY also sets hwnd_ to null, so a
        // second close() gets kGone.
        closing_ = true;
        page_.reset();
        HWND h = hwnd_;
        ::DestroyWindow(h);
        return {};
    }

    // ---------------------------------------------------------------- messages

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_NCCALCSIZE:
                // A frameless window is all client area (its sizing frame included).
                if (!def_.decorations && wp) return 0;
                break;
            case WM_ERASEBKGND:
                return 1;  // the page paints; a transparent window stays clear
            case WM_CLOSE: {
                WindowEvent e;
                e.kind = WindowEvent::Kind::close_requested;
                // The app decides; it destroys the window when nobody keeps it open.
                s_->report_window(def_.label, e);
                return 0;
            }
            // The low four bits of wp belong to the system and are masked off: 0xF032 becomes
            // 0xF030, SC_MAXIMIZE.
            case WM_SYSCOMMAND:
                // A maximise the window does not allow (double click, keyboard) is overruled.
                if ((wp & 0xFFF0) == SC_MAXIMIZE && !(def_.maximizable && def_.resizable)) return 0;
                break;
            case WM_ACTIVATE: {
                const bool active = LOWORD(wp) != WA_INACTIVE;
                // Activation by click or by other means counts as the same state, so going from
                // one to the other is not reported again. The break lets DefWindowProcW set the
                // keyboard focus.
                if (active != active_) {
                    active_ = active;
                    WindowEvent e;
                    e.kind = WindowEvent::Kind::focused;
                    e.focused = active;
                    s_->report_window(def_.label, e);
                }
                break;
            }
            // min_ and max_size are logical client sizes, while the system wants physical outer
            // ones, so both are converted each time with the DPI the window has now.
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(lp);
                const UINT dpi = window_dpi(hwnd_);
                const WindowStyles st = window_styles(def_);
                if (min_) {
                    const SIZE s = outer_for(to_physical(*min_, dpi_scale(dpi)), st, dpi);
                    info->ptMinTrackSize = {s.cx, s.cy};
                }
                if (def_.max_size) {
                    const SIZE s = outer_for(to_physical(*def_.max_size, dpi_scale(dpi)), st, dpi);
                    info->ptMaxTrackSize = {s.cx, s.cy};
                }
                return 0;
            }
            case WM_SIZE:
                if (page_) {
                    RECT client{};
                    ::GetClientRect(hwnd_, &client);
                    page_->set_bounds(client);
                }
                break;
            case WM_MOVE:
                if (page_) page_->parent_moved();
                break;
            // lp holds the rectangle the system suggests for the new DPI. A change of size from it
            // leads to WM_SIZE, which refits the page.
            case WM_DPICHANGED: {
                const RECT* r = reinterpret_cast<const RECT*>(lp);
                ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_DROPFILES:
                on_drop(reinterpret_cast<HDROP>(wp));
                return 0;
            // The web view is closed while its parent still exists. hwnd_ is nulled before the
            // event goes out, so operations called from its receiver get kGone and do not touch
            // the dying window. A destruction not begun here, with closing_ false, is the one that
            // is reported.
            case WM_DESTROY: {
                page_.reset();
                const bool reported = !closing_;
                hwnd_ = nullptr;
                if (reported) {
                    WindowEvent e;
                    e.kind = WindowEvent::Kind::destroyed;
                    s_->report_window(def_.label, e);
                }
                return 0;
            }
            default:
                break;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;

private:
    PhysicalSize client_size() const {
        RECT r{};
        ::GetClientRect(hwnd_, &r);
        return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
    }

    // The outer size of a client area of `inner`.
    SIZE outer_for(PhysicalSize inner, const WindowStyles& st, UINT dpi) const {
        // The frame grows the rectangle outwards, so left and top can turn negative: {-8, -31,
        // 808, 608} for a client area of 800 by 600 gives 816 by 639. A frameless window has no
        // frame outside its client area, so both sizes are equal.
        RECT r{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)};
        if (def_.decorations) ::AdjustWindowRectExForDpi(&r, st.style, FALSE, st.ex_style, dpi);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }

    // Keeps the position and uses the frame of the window's present DPI, which may not be the one
    // it was created with.
    void apply_inner(PhysicalSize inner) {
        const SIZE outer = outer_for(inner, window_styles(def_), window_dpi(hwnd_));
        ::SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // A drop arrives whole: it is reported as enter (with its paths) and drop.
    void on_drop(HDROP drop) {
        std::vector<std::string> paths;
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminator the next call writes: a path of 8 characters
            // needs a buffer of 9, cut back to 8 afterwards.
            const UINT len = ::DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(len + 1, L'\0');
            ::DragQueryFileW(drop, i, path.data(), len + 1);
            path.resize(len);
            if (!path.empty()) paths.push_back(narrow(path));
        }
        POINT at{};
        ::DragQueryPoint(drop, &at);
        ::DragFinish(drop);
        if (paths.empty()) return;
        for (DragDropKind kind : {DragDropKind::enter, DragDropKind::drop}) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::drag_drop;
            e.drag_drop.kind = kind;
            e.drag_drop.paths = paths;
            e.drag_drop.position = PhysicalPosition{at.x, at.y};
            s_->report_window(def_.label, std::move(e));
        }
    }

    void destroy_icons() {
        if (icon_) ::DestroyIcon(icon_);
        icon_ = nullptr;
    }

    std::shared_ptr<EngineState> s_;
    WindowDefinition def_;
    std::string url_;
    // Starts as the definition's minimum and is replaced by set_min_inner_size; def_ keeps the old
    // one.
    std::optional<LogicalSize> min_;
    std::unique_ptr<PageView> page_;
    HICON icon_ = nullptr;
    bool active_ = false;
    bool closing_ = false;
};

// Messages can come before WM_NCCREATE, WM_GETMINMAXINFO among them; there is no object yet and
// they get default handling.
LRESULT CALLBACK shell_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<Win32ShellWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32ShellWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The last message the window gets. self was read before the pointer is cleared, so this one
    // is still handled.
    if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(hwnd, msg, wp, lp);
}

}  // namespace

// When build fails, w is destroyed on return and takes a half-made window with it.
Result<std::unique_ptr<NativeWindow>> make_window(std::shared_ptr<EngineState> state, const WindowDefinition& def,
                                                  const std::string& url, const Icon& icon) {
    auto w = std::make_unique<Win32ShellWindow>(std::move(state), def, url);
    auto built = w->build(icon);
    if (!built) return err(built.error());
    return std::unique_ptr<NativeWindow>(std::move(w));
}

}  // namespace orvane::shell::win32b
