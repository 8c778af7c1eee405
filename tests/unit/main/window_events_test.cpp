// Window and tray events on the headless backend: close requests hide, focus
// changes, released tray clicks, and nothing brings a window back once the
// program quits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apk/apk_install.hpp"
#include "main/dispatcher.hpp"
#include "main/window_events.hpp"
#include "state/page_events.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

// Puts invoke_handler behind page calls and on_window_event behind window events, so a simulated
// event runs the program's own handling and the tests read its effects from the journal.
TestApp::Options event_options() {
    TestApp::Options o;
    o.command = invoke_handler;
    o.window_event = on_window_event;
    return o;
}

// The position defaults to 0,0, so a right click made without coordinates would be journalled as
// "place_settings_panel 0,0".
shell::TrayEvent click(shell::MouseButton button, shell::ButtonState state, std::int32_t x = 0, std::int32_t y = 0) {
    shell::TrayEvent e;
    e.button = button;
    e.state = state;
    e.position = {x, y};
    return e;
}

}  // namespace

TEST(WindowEvents, CloseRequestsHideBothWindows) {
    TestApp t(event_options());
    // Settings has to be visible first, or the later check that closing hides it would prove
    // nothing. Showing it writes journal entries too, hence the clear that follows.
    t.on_main([&] { (void)t.app().window("settings")->show(); });
    t.journal->clear();

    t.headless().simulate_close_request("phone");
    t.settle();
    // The window must still exist after the close request: it was hidden, not destroyed. The
    // quitting test below expects the opposite.
    ASSERT_TRUE(t.window("phone"));
    EXPECT_FALSE(t.window("phone")->visible);
    EXPECT_EQ(t.journal->entries(), (std::vector<std::string>{"phone.hide"}));

    // Closing the settings window ends a key recording as well.
    t.journal->clear();
    t.headless().simulate_close_request("settings");
    t.settle();
    ASSERT_TRUE(t.window("settings"));
    EXPECT_FALSE(t.window("settings")->visible);
    // The comparison covers order as well as content: the hot keys come back before the window
    // hides.
    EXPECT_EQ(t.journal->entries(), (std::vector<std::string>{"set_hotkeys_suspended false", "settings.hide"}));

    // The tray shows the phone again.
    t.headless().simulate_tray_click("main", click(shell::MouseButton::left, shell::ButtonState::up));
    t.settle();
    EXPECT_TRUE(t.window("phone")->visible);
}

TEST(WindowEvents, CloseGoesAheadWhileQuitting) {
    TestApp t(event_options());
    // Must precede the close request. The event is the same one that only hides the phone in the
    // test above; the quitting state alone changes the outcome.
    ASSERT_TRUE(t.shared().begin_quitting());
    t.journal->clear();
    t.headless().simulate_close_request("phone");
    t.settle();
    // An empty result means the window is gone rather than hidden, and the zero count below rules
    // out a hide on the way.
    EXPECT_FALSE(t.window("phone"));
    EXPECT_EQ(t.journal->count("phone.hide"), 0);
}

TEST(WindowEvents, FocusChanges) {
    TestApp t(event_options());
    t.on_main([&] {
        (void)t.app().window("settings")->show();
        (void)t.app().window("settings")->set_focus();
    });
    t.settle();
    t.journal->clear();

    // Focus moves from the settings panel to the phone: the panel hides and
    // the hot keys work again; the phone gets its opacity.
    t.headless().simulate_focus("phone", true);
    t.settle();
    // One focus event on the phone causes all three entries. Nothing is sent to the settings
    // window itself, so its hiding hangs on the phone gaining focus, not on settings losing it.
    EXPECT_EQ(t.journal->entries(), (std::vector<std::string>{"set_hotkeys_suspended false", "settings.hide",
                                                              "apply_phone_opacity force"}));
    EXPECT_FALSE(t.window("settings")->visible);

    // The phone losing the focus, or the settings panel gaining it, does nothing.
    t.journal->clear();
    t.headless().simulate_focus("phone", false);
    t.headless().simulate_focus("settings", true);
    t.settle();
    EXPECT_EQ(t.journal->entries(), std::vector<std::string>{});
}

TEST(WindowEvents, DropsChangeNoWindow) {
    TestApp t(event_options());
    t.journal->clear();
    shell::DragDropEvent drop;
    drop.kind = shell::DragDropKind::drop;
    drop.paths = {"/tmp/a.apk"};
    t.headless().simulate_drag_drop("settings", drop);
    t.headless().simulate_drag_drop("phone", drop);
    t.settle();
    // Joined before the journal is read, so that an entry written late by the install could not
    // slip past the check.
    drop_installs().join();  // the drop on the phone ran its install
    EXPECT_EQ(t.journal->entries(), std::vector<std::string>{});
    EXPECT_TRUE(t.window("phone")->visible);
}

TEST(TrayEvents, ReleasedClicksOnly) {
    // One row of the table: a tray event and the complete journal it must leave. An empty list
    // means the event has no effect.
    struct Step {
        shell::TrayEvent event;
        std::vector<std::string> journal;
    };
    using B = shell::MouseButton;
    using S = shell::ButtonState;
    const std::vector<Step> steps = {
        {click(B::left, S::down), {}},
        {click(B::left, S::up), {"show_phone", "phone.show", "phone.set_focus", "apply_phone_opacity force"}},
        {click(B::right, S::down, 1500, 1030), {}},
        {click(B::right, S::up, 1500, 1030),
         {"place_settings_panel 1500,1030", "settings.set_outer_position", "settings.show", "settings.set_focus"}},
        {click(B::middle, S::down), {}},
        {click(B::middle, S::up), {}},
    };
    TestApp t(event_options());
    TestPage settings(t.router(), "settings");
    // Listening has to start before the clicks, or the "sync" event they cause would be missed.
    settings.listen("sync");
    for (const auto& s : steps) {
        // Cleared for each row, so entries from an earlier click cannot count towards this one.
        t.journal->clear();
        t.headless().simulate_tray_click("main", s.event);
        t.settle();
        EXPECT_EQ(t.journal->entries(), s.journal);
    }
    // The clicks also send the settings page a "sync" event with a null payload. The expected
    // journals do not include it, so it is read from the page.
    auto sync = settings.next_event();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->first, "sync");
    EXPECT_TRUE(sync->second.is_null());

    // A double click: one show per release.
    t.journal->clear();
    // Four events, two of them releases, so the count below is 2. A handler that also acted on
    // presses would give 4.
    for (int i = 0; i < 2; ++i) {
        t.headless().simulate_tray_click("main", click(B::left, S::down));
        t.headless().simulate_tray_click("main", click(B::left, S::up));
    }
    t.settle();
    EXPECT_EQ(t.journal->count("show_phone"), 2);
}

TEST(TrayEvents, NothingComesBackWhileQuitting) {
    TestApp t(event_options());
    TestPage page(t.router(), "phone");
    ASSERT_TRUE(t.shared().begin_quitting());
    // Both windows are hidden by hand so that visibility at the end could only come from the tray
    // clicks or the page call.
    t.on_main([&] {
        (void)t.app().window("phone")->hide();
        (void)t.app().window("settings")->hide();
    });
    t.journal->clear();

    t.headless().simulate_tray_click("main", click(shell::MouseButton::left, shell::ButtonState::up));
    t.headless().simulate_tray_click("main", click(shell::MouseButton::right, shell::ButtonState::up));
    t.settle();
    // While quitting, the tray handler stops before it reaches show_phone at all. The page call
    // further down does reach it, count 1, and the phone still stays hidden, so the two paths are
    // checked separately.
    EXPECT_EQ(t.journal->count("show_phone"), 0);
    EXPECT_EQ(t.journal->count("place_settings_panel 0,0"), 0);

    // show_phone itself (action "show", the watcher's activate) leaves the phone hidden too.
    EXPECT_TRUE(page.call("action", {{"name", "show"}}).ok);
    t.settle();
    EXPECT_EQ(t.journal->count("show_phone"), 1);
    EXPECT_FALSE(t.window("phone")->visible);
    EXPECT_FALSE(t.window("settings")->visible);
}
