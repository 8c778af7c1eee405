// Global hot keys on Windows: RegisterHotKey without a window ties each key to
// the message queue of the thread that registered it, so the opening thread
// makes every call and receives WM_HOTKEY; other threads wake it with the
// thread message WM_APP + 1.
#include "platform/hotkeys.hpp"
#include "platform/win32/win32_util.hpp"

namespace orvane::os {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;  // 0x8001

class ThreadWaker final : public HotkeyWaker {
public:
    explicit ThreadWaker(DWORD thread_id) : thread_id_(thread_id) {}
    // A failed post (the thread is gone) is ignored.
    void wake() override { (void)::PostThreadMessageW(thread_id_, kWakeMessage, 0, 0); }
    void close() override { (void)::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0); }

private:
    DWORD thread_id_;
};

class Win32HotkeyRegistrar final : public HotkeyRegistrar {
public:
    Win32HotkeyRegistrar() {
        // The thread gets its message queue now, before anyone can post to it.
        MSG msg;
        (void)::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        waker_ = std::make_shared<ThreadWaker>(::GetCurrentThreadId());
    }

    OsResult<void> register_hotkey(int id, HotkeyCombo combo) override {
        if (::RegisterHotKey(nullptr, id, combo.modifiers, combo.vk)) return {};
        const DWORD code = ::GetLastError();
        Error e = win32::error_from_code(code);
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED) e.kind = ErrorKind::already_exists;
        return err(std::move(e));
    }

    void unregister_hotkey(int id) override { (void)::UnregisterHotKey(nullptr, id); }

    HotkeyEvent wait() override {
        MSG msg;
        for (;;) {
            const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) return {HotkeyEvent::Kind::closed, 0};
            if (msg.message == WM_HOTKEY) return {HotkeyEvent::Kind::pressed, static_cast<int>(msg.wParam)};
            if (msg.message == kWakeMessage) return {HotkeyEvent::Kind::woken, 0};
            // Anything else is dropped; there is no window to dispatch to.
        }
    }

    std::shared_ptr<HotkeyWaker> waker() override { return waker_; }

private:
    std::shared_ptr<ThreadWaker> waker_;
};

}  // namespace

OsResult<std::unique_ptr<HotkeyRegistrar>> open_hotkey_registrar() {
    return std::unique_ptr<HotkeyRegistrar>(std::make_unique<Win32HotkeyRegistrar>());
}

}  // namespace orvane::os
