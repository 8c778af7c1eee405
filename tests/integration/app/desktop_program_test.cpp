// `orvane` on real windows: a private X display (Xvfb, compositor, tray), the
// program copied into a fresh folder. Start-up shows the phone window and
// puts up the tray icon, a second start hands over without a window of its
// own, and closing the phone window only hides it.
#include <string>

#include <gtest/gtest.h>

#include "integration/app/program_process.hpp"
#include "integration/gtk/x_session.hpp"
#include "support/temp_folder.hpp"

#include <X11/Xlib.h>  // last: its macros clash with the headers above

using namespace orvane;
using orvane::testing::Program;
using orvane::test::poll_until;
using orvane::test::XProbe;
using orvane::test::XSession;
using namespace std::chrono_literals;

namespace {

// The probe walks the window tree while the program creates and destroys
// windows; a window gone between two requests is no failure of the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

bool viewable(XProbe& x, unsigned long w) {
    auto g = w ? x.geometry(w) : std::nullopt;
    return g && g->viewable;
}

int count_viewable_toplevels_titled(XProbe& x, const std::string& title) {
    unsigned long w = x.find_toplevel(title);
    return viewable(x, w) ? 1 : 0;
}

}  // namespace

TEST(DesktopProgram, StartsShowsHandsOverAndHides) {
    XSetErrorHandler(ignore_x_errors);
    XSession session;
    auto started = session.start(1280, 800);
    ASSERT_TRUE(started.empty()) << started;

    orvane::testing::TempFolder dir;
    const std::vector<std::pair<std::string, std::string>> env = {{"GDK_BACKEND", "x11"},
                                                                  {"DISPLAY", session.display()}};
    Program first(ORVANE_DESKTOP_PROGRAM, dir.path(), "first", env);
    XProbe x;
    ASSERT_TRUE(x.ok());

    // Setup shows the phone window and puts the icon in the tray; the
    // settings panel exists but stays hidden.
    unsigned long phone = 0;
    ASSERT_TRUE(poll_until([&] { return viewable(x, phone = x.find_toplevel("奥凡")); }, 30s)) << first.output();
    ASSERT_TRUE(poll_until([&] { return x.find_xembed_client() != 0; })) << "no icon in the tray";
    EXPECT_EQ(count_viewable_toplevels_titled(x, "奥凡 · 设置"), 0);

    // A second start hands over at once: exit code 0, `activate` written and
    // taken up by the running instance.
    {
        Program second(ORVANE_DESKTOP_PROGRAM, dir.path(), "second", env);
        ASSERT_TRUE(second.exited(20s)) << second.output();
        EXPECT_EQ(second.exit_code(), 0) << second.output();
        EXPECT_TRUE(poll_until([&] { return !os::exists(dir / "data" / "activate"); }, 10s));
        EXPECT_TRUE(viewable(x, phone));
    }

    // The window manager's close only hides the phone window; the program runs on.
    x.request_close(phone);
    EXPECT_TRUE(poll_until([&] { return !viewable(x, phone); })) << first.output();
    EXPECT_TRUE(x.exists(phone));
    EXPECT_FALSE(first.exited(0ms)) << first.output();
}
