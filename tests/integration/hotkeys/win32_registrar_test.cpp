// The Win32 registrar under wine: RegisterHotKey on the test thread's queue,
// the 1409 refusal and its text, the WM_APP + 1 wake-up, WM_HOTKEY as a press,
// and the service's status for a duplicate key.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/hotkeys.hpp"
#include "shortcuts/hotkey_service.hpp"
#include "shortcuts/hotkey_table.hpp"

#include <windows.h>  // last: its macros clash with the headers above

using namespace orvane;

namespace {

constexpr std::uint32_t kCtrlAltShift = os::kHotkeyControl | os::kHotkeyAlt | os::kHotkeyShift;
constexpr std::uint32_t kVkF11 = 0x7A;
constexpr std::uint32_t kVkF12 = 0x7B;

}  // namespace

TEST(Win32Registrar, RefusalWakeUpAndPresses) {
    auto opened = os::open_hotkey_registrar();
    ASSERT_TRUE(opened) << opened.error().text;
    auto& registrar = **opened;
    const DWORD self = ::GetCurrentThreadId();

    ASSERT_TRUE(registrar.register_hotkey(1, {kVkF11, kCtrlAltShift | os::kHotkeyNoRepeat}));
    // The same combination under another identifier: ERROR_HOTKEY_ALREADY_REGISTERED.
    auto dup = registrar.register_hotkey(2, {kVkF11, kCtrlAltShift});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, 1409);
    EXPECT_EQ(dup.error().kind, os::ErrorKind::already_exists);
    EXPECT_EQ(register_hotkey(registrar, ShortcutAction::window_bars, {kVkF11, kCtrlAltShift}, "Ctrl+Alt+Shift+F11")
                  .error(),
              "组合键 Ctrl+Alt+Shift+F11 已被 Windows 或其他软件占用，请换一个。");

    // Another thread wakes the wait with WM_APP + 1.
    auto waker = registrar.waker();
    std::thread other([waker] { waker->wake(); });
    other.join();
    EXPECT_EQ(registrar.wait().kind, os::HotkeyEvent::Kind::woken);

    // WM_HOTKEY is a press of its identifier; other thread messages are dropped.
    ASSERT_TRUE(::PostThreadMessageW(self, WM_USER + 7, 0, 0));
    ASSERT_TRUE(::PostThreadMessageW(self, WM_HOTKEY, 3, 0));
    auto e = registrar.wait();
    EXPECT_EQ(e.kind, os::HotkeyEvent::Kind::pressed);
    EXPECT_EQ(e.id, 3);

    // Released, the combination is free for another identifier.
    registrar.unregister_hotkey(1);
    EXPECT_TRUE(registrar.register_hotkey(2, {kVkF11, kCtrlAltShift}));
    registrar.unregister_hotkey(2);

    std::thread closer([waker] { waker->close(); });
    closer.join();
    EXPECT_EQ(registrar.wait().kind, os::HotkeyEvent::Kind::closed);
}

TEST(Win32Registrar, TheServiceReportsADuplicateAsNotRegistered) {
    auto started = HotkeyService::start({}, nullptr);  // the OS layer's registrar
    ASSERT_TRUE(started) << started.error();
    auto service = std::move(*started);
    const HotkeyRegistration f12{kVkF12, kCtrlAltShift | kModNoRepeat};
    service->register_all({{ShortcutAction::visibility, f12}, {ShortcutAction::quit, f12}});
    auto status = service->query_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (HotkeyStatus{{ShortcutAction::visibility, true}, {ShortcutAction::quit, false}}));
    auto answer = service->set_binding(ShortcutAction::rotate, f12, "Ctrl+Alt+Shift+F12");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "组合键 Ctrl+Alt+Shift+F12 已被 Windows 或其他软件占用，请换一个。");
    service->request_stop();
    service->join();
}
