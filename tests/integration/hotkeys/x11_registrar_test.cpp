// The X11 registrar against a real X server (Xvfb): key grabs that another
// client can hold, presses made through XTest, Lock and Num Lock states,
// terminal-switch keys, auto-repeat and the waker.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/gtk/x_session.hpp"
#include "platform/hotkeys.hpp"
#include "shortcuts/hotkey_table.hpp"

#include <X11/XKBlib.h>  // last: Xlib's macros clash with the headers above
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::XSession;

namespace {

constexpr std::uint32_t kCtrlAlt = os::kHotkeyControl | os::kHotkeyAlt;
constexpr std::uint32_t kVkK = 0x4B;
constexpr std::uint32_t kVkL = 0x4C;
constexpr std::uint32_t kVkJ = 0x4A;
constexpr std::uint32_t kVkF1 = 0x70;
constexpr std::uint32_t kVkF13 = 0x7C;

int last_x_error = 0;
int note_x_error(Display*, XErrorEvent* e) {
    last_x_error = e->error_code;
    return 0;
}

// The other side of the X server: another client that types and grabs.
class OtherClient {
public:
    OtherClient() : d_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // Presses and releases the keys in order, releasing in reverse.
    void chord(std::initializer_list<KeySym> syms) {
        for (KeySym s : syms) key(s, true);
        for (auto it = std::rbegin(syms); it != std::rend(syms); ++it) key(*it, false);
    }
    bool grab(KeySym sym, unsigned mods) {
        last_x_error = 0;
        XGrabKey(d_, XKeysymToKeycode(d_, sym), mods, DefaultRootWindow(d_), True, GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        return last_x_error == 0;
    }
    void ungrab(KeySym sym, unsigned mods) {
        XUngrabKey(d_, XKeysymToKeycode(d_, sym), mods, DefaultRootWindow(d_));
        XSync(d_, False);
    }
    unsigned locked_mods() {
        XkbStateRec state;
        XkbGetState(d_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

private:
    Display* d_;
};

struct Fixture : ::testing::Test {
    void SetUp() override {
        XSetErrorHandler(note_x_error);
        auto started = session.start(640, 480);
        ASSERT_TRUE(started.empty()) << started;
        auto opened = os::open_hotkey_registrar();
        ASSERT_TRUE(opened) << opened.error().text;
        registrar = std::move(*opened);
        other = std::make_unique<OtherClient>();
        ASSERT_TRUE(other->ok());
    }
    // The next event of the registrar, or `woken` once `limit` has passed.
    os::HotkeyEvent next(std::chrono::milliseconds limit = 5s) {
        auto waker = registrar->waker();
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread guard([&] {
            if (finished.wait_for(limit) != std::future_status::ready) waker->wake();
        });
        auto e = registrar->wait();
        done.set_value();
        guard.join();
        return e;
    }
    int pressed_id(std::chrono::milliseconds limit = 5s) {
        auto e = next(limit);
        return e.kind == os::HotkeyEvent::Kind::pressed ? e.id : 0;
    }

    XSession session;
    std::unique_ptr<os::HotkeyRegistrar> registrar;
    std::unique_ptr<OtherClient> other;  // made once the display runs
};

}  // namespace

TEST_F(Fixture, APressReachesTheRegistrarWithAndWithoutLocks) {
    ASSERT_TRUE(registrar->register_hotkey(1, {kVkK, kCtrlAlt | os::kHotkeyNoRepeat}));
    other->chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(pressed_id(), 1);

    other->chord({XK_Num_Lock});
    ASSERT_NE(other->locked_mods() & Mod2Mask, 0u) << "Num Lock did not lock";
    other->chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(pressed_id(), 1) << "Num Lock on";

    other->chord({XK_Caps_Lock});
    ASSERT_NE(other->locked_mods() & LockMask, 0u);
    other->chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(pressed_id(), 1) << "Num Lock and Caps Lock on";

    // Other modifiers make another combination.
    other->chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k});
    other->chord({XK_Control_L, XK_k});
    EXPECT_EQ(pressed_id(1s), 0);

    registrar->unregister_hotkey(1);
    other->chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(pressed_id(1s), 0) << "a released key still fired";
}

TEST_F(Fixture, KeysHeldElsewhereAreTaken) {
    // Another client's grab.
    ASSERT_TRUE(other->grab(XK_j, ControlMask | Mod1Mask));
    auto r = registrar->register_hotkey(3, {kVkJ, kCtrlAlt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, os::ErrorKind::already_exists);
    EXPECT_EQ(register_hotkey(*registrar, ShortcutAction::volume_down, {kVkJ, kCtrlAlt}, "Ctrl+Alt+J").error(),
              "组合键 Ctrl+Alt+J 已被 Windows 或其他软件占用，请换一个。");
    // Only the Num Lock variant held elsewhere: still taken, and nothing of ours stays grabbed.
    other->ungrab(XK_j, ControlMask | Mod1Mask);
    ASSERT_TRUE(other->grab(XK_j, ControlMask | Mod1Mask | Mod2Mask));
    EXPECT_FALSE(registrar->register_hotkey(3, {kVkJ, kCtrlAlt}));
    EXPECT_TRUE(other->grab(XK_j, ControlMask | Mod1Mask)) << "a partial grab of ours was left behind";
    other->ungrab(XK_j, ControlMask | Mod1Mask);
    other->ungrab(XK_j, ControlMask | Mod1Mask | Mod2Mask);
    ASSERT_TRUE(registrar->register_hotkey(3, {kVkJ, kCtrlAlt}));
    EXPECT_FALSE(other->grab(XK_j, ControlMask | Mod1Mask)) << "ours is held now";

    // Our own duplicate, under another id.
    auto dup = registrar->register_hotkey(4, {kVkJ, kCtrlAlt | os::kHotkeyNoRepeat});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, os::ErrorKind::already_exists);

    // The terminal switch keeps Ctrl+Alt+F1..F12 for the server; Alt+F1 is free.
    auto vt = registrar->register_hotkey(5, {kVkF1, kCtrlAlt});
    ASSERT_FALSE(vt);
    EXPECT_EQ(vt.error().kind, os::ErrorKind::already_exists);
    EXPECT_TRUE(registrar->register_hotkey(5, {kVkF1, os::kHotkeyAlt}));

    // A key this keyboard does not have is refused, never grabbed as key code 0.
    auto none = registrar->register_hotkey(6, {kVkF13, kCtrlAlt});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().kind, os::ErrorKind::already_exists);
    EXPECT_TRUE(other->grab(XK_a, ControlMask | Mod1Mask)) << "something grabbed every key";
}

TEST_F(Fixture, AutoRepeatFiresOnlyKeysThatRepeat) {
    ASSERT_TRUE(registrar->register_hotkey(1, {kVkK, kCtrlAlt | os::kHotkeyNoRepeat}));
    ASSERT_TRUE(registrar->register_hotkey(4, {kVkL, kCtrlAlt}));
    other->key(XK_Control_L, true);
    other->key(XK_Alt_L, true);
    // A repeating key, held: the server's auto-repeat fires it again and again.
    const auto down = std::chrono::steady_clock::now();
    other->key(XK_l, true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pressed_id(), 4) << "press " << i;
    const auto repeats_took = std::chrono::steady_clock::now() - down;
    other->key(XK_l, false);
    // Repeats the server made before the release may still be on their way.
    while (pressed_id(300ms) == 4) {
    }
    // A key without repeat, held at least as long: once.
    other->key(XK_k, true);
    EXPECT_EQ(pressed_id(), 1);
    EXPECT_EQ(pressed_id(std::chrono::duration_cast<std::chrono::milliseconds>(repeats_took) * 2), 0)
        << "a key without repeat fired again while held";
    other->key(XK_k, false);
    EXPECT_EQ(pressed_id(200ms), 0) << "the release fired";
    // A new press after the release fires again, however soon it follows.
    other->chord({XK_k});
    EXPECT_EQ(pressed_id(), 1);
    other->key(XK_Alt_L, false);
    other->key(XK_Control_L, false);
}

TEST_F(Fixture, TheWakerEndsAWaitFromAnotherThread) {
    auto waker = registrar->waker();
    std::thread t([waker] { waker->wake(); });
    EXPECT_EQ(registrar->wait().kind, os::HotkeyEvent::Kind::woken);
    t.join();
    std::thread c([waker] { waker->close(); });
    EXPECT_EQ(registrar->wait().kind, os::HotkeyEvent::Kind::closed);
    c.join();
}
