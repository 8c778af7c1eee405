// The tray icon: a notification-area icon (Shell_NotifyIconW) owned by a
// hidden window of its own, which receives the icon's mouse messages and the
// shell's "TaskbarCreated" (the icon is added again when the task bar comes
// back, or comes late).
#include "shell/win32/win32_backend.hpp"  // windows.h first

#include <shellapi.h>

#include <mutex>

namespace orvane::shell::win32b {

namespace {

// Puts one icon in the notification area and turns mouse messages on it into tray events for the
// engine. make_tray builds the object: hidden window first, then icon and tooltip, then the icon
// is added. The shell identifies the icon by that window and a fixed number, and sends its
// messages there; the window procedure finds the object through the window's user data and passes
// them to handle(). What should be shown and what the shell has accepted are kept apart, so a lost
// task bar can be answered by adding the icon again from the stored fields.
LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

UINT taskbar_created() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

class Win32Tray final : public NativeTray {
public:
    Win32Tray(std::shared_ptr<EngineState> state, std::string id) : s_(std::move(state)), id_(std::move(id)) {}

    // The shell's entry goes first, while the window that identifies it still exists. The user
    // data is cleared before DestroyWindow, so the messages sent during destruction get default
    // handling and do not reach an object that is going away.
    ~Win32Tray() override {
        if (added_) {
            NOTIFYICONDATAW d = data(0);
            ::Shell_NotifyIconW(NIM_DELETE, &d);
        }
        if (hwnd_) {
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(hwnd_);
        }
        if (icon_) ::DestroyIcon(icon_);
    }

    // The order matters: data() needs hwnd_, and add() reads the icon and tooltip, so both are set
    // before set_visible(true). On an early error the destructor frees what exists.
    Status build(const TrayDefinition& def) {
        static std::once_flag once;
        std::call_once(once, [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = tray_window_proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = kTrayClass;
            ::RegisterClassExW(&wc);
        });
        // A hidden top-level window: message-only ones miss the shell's broadcasts.
        hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, widen(id_).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!hwnd_) return err("cannot create the tray window: " + os::win32::last_win32_error().text);
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (auto icon = set_icon(def.icon); !icon) return icon;
        tooltip_ = widen(def.tooltip);
        return set_visible(true);
    }

    Status set_icon(const Icon& icon) override {
        HICON h = icon_from_rgba(icon);
        if (!h) return err("the icon's pixels do not match its size");
        if (icon_) ::DestroyIcon(icon_);
        icon_ = h;
        update(NIF_ICON);
        return {};
    }
    Status set_tooltip(const std::string& text) override {
        tooltip_ = widen(text);
        update(NIF_TIP);
        return {};
    }
    // Succeeds even when the shell refuses the icon: visible_ then stays true with added_ false,
    // which is the state the TaskbarCreated branch picks up.
    Status set_visible(bool visible) override {
        visible_ = visible;
        if (visible && !added_) add();
        if (!visible && added_) {
            NOTIFYICONDATAW d = data(0);
            ::Shell_NotifyIconW(NIM_DELETE, &d);
            added_ = false;
        }
        return {};
    }

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kTrayNotify) {
            on_mouse(static_cast<UINT>(LOWORD(lp)));
            return 0;
        }
        if (msg == taskbar_created()) {
            // A new task bar knows nothing of the old entry, so it is forgotten without NIM_DELETE
            // and added afresh if it is wanted.
            added_ = false;
            if (visible_) add();
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

private:
    NOTIFYICONDATAW data(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = hwnd_;
        d.uID = 1;
        d.uFlags = flags;
        d.uCallbackMessage = kTrayNotify;
        d.hIcon = icon_;
        // szTip has 128 places including the terminator: a tooltip of 200 characters is cut to
        // 127, and the null goes to index 127.
        const std::size_t n = std::min(tooltip_.size(), std::size(d.szTip) - 1);
        std::copy_n(tooltip_.data(), n, d.szTip);
        d.szTip[n] = L'\0';
        return d;
    }

    // Without a task bar yet (or ever, as under a bare X server) the icon
    // waits for "TaskbarCreated".
    void add() {
        NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        added_ = ::Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    }

    void update(UINT flags) {
        // Nothing is lost while the icon is absent, since add() sends the current icon and
        // tooltip.
        if (!added_) return;
        NOTIFYICONDATAW d = data(flags);
        ::Shell_NotifyIconW(NIM_MODIFY, &d);
    }

    void on_mouse(UINT message) {
        TrayEvent t;
        switch (message) {
            case WM_LBUTTONDOWN: t = {MouseButton::left, ButtonState::down, {}}; break;
            case WM_LBUTTONUP: t = {MouseButton::left, ButtonState::up, {}}; break;
            case WM_RBUTTONDOWN: t = {MouseButton::right, ButtonState::down, {}}; break;
            case WM_RBUTTONUP: t = {MouseButton::right, ButtonState::up, {}}; break;
            case WM_MBUTTONDOWN: t = {MouseButton::middle, ButtonState::down, {}}; break;
            case WM_MBUTTONUP: t = {MouseButton::middle, ButtonState::up, {}}; break;
            default: return;  // moves and double clicks are not clicks of their own
        }
        // The message carries no position here, so the pointer's current screen position is taken.
        POINT p{};
        ::GetCursorPos(&p);
        t.position = {p.x, p.y};
        s_->report_tray(id_, t);
    }

    std::shared_ptr<EngineState> s_;
    std::string id_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring tooltip_;
    // visible_ is what was asked for; added_ is whether the shell holds the icon now.
    bool visible_ = false;
    bool added_ = false;
};

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(hwnd, msg, wp, lp);
}

}  // namespace

Result<std::unique_ptr<NativeTray>> make_tray(std::shared_ptr<EngineState> state, const TrayDefinition& def) {
    auto tray = std::make_unique<Win32Tray>(std::move(state), def.id);
    if (auto built = tray->build(def); !built) return err("tray icon `" + def.id + "`: " + built.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace orvane::shell::win32b
