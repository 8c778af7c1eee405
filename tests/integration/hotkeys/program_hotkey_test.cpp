// The real `orvane` on a private X display: its quit hot key, pressed through
// XTest, ends the program with exit code 0.
#include <string>

#include <gtest/gtest.h>

#include "integration/app/program_process.hpp"
#include "integration/gtk/x_session.hpp"
#include "state/prefs_store.hpp"
#include "support/temp_folder.hpp"

#include <X11/Xlib.h>  // last: its macros clash with the headers above
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace orvane;
using orvane::testing::Program;
using orvane::test::XSession;
using namespace std::chrono_literals;

namespace {

void chord(Display* d, std::initializer_list<KeySym> syms) {
    for (KeySym s : syms) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), True, CurrentTime);
    for (auto it = std::rbegin(syms); it != std::rend(syms); ++it) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    }
    XSync(d, False);
}

}  // namespace

TEST(ProgramHotkeys, TheQuitHotKeyQuits) {
    XSession session;
    auto started = session.start(1024, 768);
    ASSERT_TRUE(started.empty()) << started;

    // Ctrl+Alt+F9, the default, is the X server's terminal switch; the user
    // has bound quit to Ctrl+Alt+Q.
    orvane::testing::TempFolder dir;
    ASSERT_TRUE(os::create_dirs(dir / "data"));
    Prefs prefs = default_prefs();
    prefs.shortcuts[ShortcutAction::quit] = Binding{"control+alt+KeyQ", true};
    ASSERT_TRUE(save_prefs_to(dir / "data", prefs));

    Display* d = XOpenDisplay(session.display().c_str());
    ASSERT_NE(d, nullptr);
    chord(d, {XK_Num_Lock});  // the hot key works with Num Lock on too
    Program program(ORVANE_DESKTOP_PROGRAM, dir.path(), "orvane",
                    {{"GDK_BACKEND", "x11"}, {"DISPLAY", session.display()}});
    // Probing the grab from here could collide with the program's own grabs,
    // so the chord is simply pressed until the program has it and quits.
    bool quit = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !quit && std::chrono::steady_clock::now() < end;) {
        chord(d, {XK_Control_L, XK_Alt_L, XK_q});
        quit = program.exited(1s);
    }
    ASSERT_TRUE(quit) << program.output();
    EXPECT_EQ(program.exit_code(), 0) << program.output();
    XCloseDisplay(d);
}
