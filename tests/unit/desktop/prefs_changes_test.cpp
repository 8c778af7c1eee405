// Changes of the window preferences: what set_prefs stores, when the style
// follows, which events go out, and what a refused style or a failed save
// leaves behind (window, memory, prefs.json).
#include <gtest/gtest.h>

#include "desktop/desktop_services.hpp"
#include "desktop/prefs_changes.hpp"
#include "main/dispatcher.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using Entries = std::vector<std::string>;

namespace {

Entries style_requests(const Journal& j) {
    Entries out;
    // Searching backwards from index 0 makes this a prefix test. The six characters cut off are
    // "phone.", so the expected lists begin with "set_".
    for (auto& e : j.entries())
        if (e.rfind("phone.set_", 0) == 0) out.push_back(e.substr(6));
    return out;
}

// The journal makes the style requests and their order visible, and the command handler lets a
// test page call the real commands.
TestApp::Options styled() {
    TestApp::Options o;
    o.journal_style = true;
    o.command = invoke_handler;
    return o;
}

// Every event the page receives until the call's answer has surely been sent.
std::vector<std::pair<std::string, shell::Json>> drain_events(TestPage& page) {
    // Ends once 100 ms pass without an event, so a test that expects none waits that long before
    // it can say so.
    std::vector<std::pair<std::string, shell::Json>> out;
    while (auto e = page.next_event(100ms)) out.push_back(*e);
    return out;
}

std::optional<Prefs> stored_file(TestApp& t) {
    auto text = os::read_file(t.shared().data_root / "prefs.json");
    // Missing and unreadable files both give an empty result, which never equals a Prefs value in
    // the comparisons below.
    if (!text) return std::nullopt;
    return parse_prefs(*text);
}

}  // namespace

// Opacity is held within 1 to 100 and volume to at most 200. A volume left out keeps the stored
// one, which is still lowered if it is too high: 230 becomes 200.
TEST(SetPrefsChange, Table) {
    struct Case {
        const char* name;
        SetPrefsArgs args;
        std::uint8_t stored_volume;
        std::uint8_t opacity, volume;
        bool title_bar, navigation;
    };
    const Case cases[] = {
        {"opacity 0 stores 1", {0, true, false}, 100, 1, 100, true, true},
        {"opacity 255 stores 100", {255, true, false}, 100, 100, 100, true, true},
        {"opacity 100 stays", {100, true, false}, 100, 100, 100, true, true},
        {"volume given", {50, true, false, 150}, 100, 50, 150, true, true},
        {"volume above 200 given", {50, true, false, 255}, 100, 50, 200, true, true},
        {"volume kept", {50, true, false}, 120, 50, 120, true, true},
        {"stored volume above 200 lowered", {50, true, false}, 230, 50, 200, true, true},
        {"bars off", {50, true, false, std::nullopt, false}, 100, 50, 100, false, false},
    };
    for (const auto& c : cases) {
        Prefs p;
        p.volume = c.stored_volume;
        // Set explicitly, so that the row with the bars off shows the single flag switching off
        // both bars, and the other rows show that leaving it out changes neither.
        p.navigation = true;
        Prefs n = apply_set_prefs(p, c.args);
        EXPECT_EQ(n.opacity, c.opacity) << c.name;
        EXPECT_EQ(n.volume, c.volume) << c.name;
        EXPECT_EQ(n.title_bar, c.title_bar) << c.name;
        EXPECT_EQ(n.navigation, c.navigation) << c.name;
        EXPECT_EQ(n.pinned, c.args.pinned) << c.name;
        EXPECT_EQ(n.auto_hide, c.args.auto_hide) << c.name;
    }
}

TEST(PrefsChange, StyleAndEventsFollowWhatChanged) {
    struct Case {
        const char* name;
        std::function<void(Prefs&)> change;
        // The style depends on opacity, on pinned and on whether at least one bar is shown. Hiding
        // one of two bars leaves that last answer as it was, hiding both changes it.
        bool restyle;
        // In the order volume, pinned, window bars. Opacity and auto_hide have no event of their
        // own.
        PrefsEvents events;
    };
    const Case cases[] = {
        {"nothing", [](Prefs&) {}, false, {}},
        {"auto_hide only", [](Prefs& p) { p.auto_hide = !p.auto_hide; }, false, {}},
        {"opacity", [](Prefs& p) { p.opacity = 40; }, true, {}},
        {"pinned", [](Prefs& p) { p.pinned = !p.pinned; }, true, {false, true, false}},
        {"volume", [](Prefs& p) { p.volume = 150; }, false, {true, false, false}},
        {"one bar hidden", [](Prefs& p) { p.navigation = false; }, false, {false, false, true}},
        {"both bars hidden", [](Prefs& p) { p.title_bar = p.navigation = false; }, true, {false, false, true}},
    };
    for (const auto& c : cases) {
        Prefs o;
        Prefs n = o;
        c.change(n);
        EXPECT_EQ(style_inputs_changed(o, n), c.restyle) << c.name;
        EXPECT_EQ(prefs_events(o, n), c.events) << c.name;
    }
    // Swapping the one shown bar for the other: an event, but no style.
    Prefs title_only;
    title_only.navigation = false;
    Prefs nav_only;
    nav_only.title_bar = false;
    EXPECT_FALSE(style_inputs_changed(title_only, nav_only));
    EXPECT_TRUE(prefs_events(title_only, nav_only).window_bars);
}

// The path of a change that succeeds: values are limited, the window is restyled if needed, the
// file is saved, and then the page hears of the values as stored, so a volume of 250 arrives as
// 200.
TEST(SetPrefsCommand, StoresSavesRestylesAndAnnounces) {
    TestApp t(styled());
    TestPage settings(t.router(), "settings");
    // Listens to "shortcut-adjusted" as well, so the count of three events below proves that
    // set_prefs does not raise it.
    for (auto e : {"volume", "pinned", "window-bars", "shortcut-adjusted"}) settings.listen(e);
    // Drops the style requests made while the application started, which would otherwise come
    // first in the list.
    t.journal->clear();
    auto a = settings.call("set_prefs",
                           {{"opacity", 0}, {"pinned", false}, {"autoHide", true}, {"volume", 250}, {"windowBars", false}});
    ASSERT_TRUE(a.ok) << a.frame;
    // The percentage is turned into a value out of 255: 1 percent is 2.55, rounded to 3. With both
    // bars hidden, the corner and border requests carry other values than with bars shown, as the
    // next test has them.
    EXPECT_EQ(style_requests(*t.journal), (Entries{"set_always_on_top 0", "set_shadow 1", "set_corner_preference 1",
                                                   "set_border_color 4294967294", "set_opacity 3"}));
    auto events = drain_events(settings);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (std::pair<std::string, shell::Json>{"volume", 200}));
    EXPECT_EQ(events[1], (std::pair<std::string, shell::Json>{"pinned", false}));
    EXPECT_EQ(events[2], (std::pair<std::string, shell::Json>{"window-bars", shell::Json::array({false, false})}));
    const Prefs now = t.shared().prefs.get();
    EXPECT_EQ(now.opacity, 1);
    EXPECT_EQ(now.volume, 200);
    EXPECT_TRUE(now.auto_hide);
    EXPECT_EQ(stored_file(t), now);

    // The same values again: saved once more, no style, no event.
    (void)os::remove_file(t.shared().data_root / "prefs.json");
    t.journal->clear();
    // Volume and bars are left out and keep their stored values, and opacity 1 is what the earlier
    // 0 became, so nothing differs from memory.
    a = settings.call("set_prefs", {{"opacity", 1}, {"pinned", false}, {"autoHide", true}});
    ASSERT_TRUE(a.ok) << a.frame;
    EXPECT_EQ(style_requests(*t.journal), Entries{});
    EXPECT_TRUE(drain_events(settings).empty());
    // The file was deleted above, so finding it again proves that an unchanged set_prefs still
    // saves.
    EXPECT_EQ(stored_file(t), now);
}

TEST(SetPrefsCommand, FailedSaveRestoresTheStyleAndKeepsThePreferences) {
    TestApp t(styled());
    TestPage settings(t.router(), "settings");
    settings.listen("pinned");
    const Prefs before = t.shared().prefs.get();
    // A folder where the temporary file goes makes the save fail.
    ASSERT_TRUE(os::create_dirs(t.shared().data_root / "prefs.tmp"));
    t.journal->clear();
    auto a = settings.call("set_prefs", {{"opacity", 40}, {"pinned", false}, {"autoHide", false}});
    ASSERT_TRUE(a.arrived);
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error().find("os error"), std::string::npos) << a.error();
    // The new style is applied before the save, so a failed save has to undo it. The first five
    // requests set opacity 40 percent (102 of 255) and unpin the window, the last five bring back
    // the old style in the same order.
    EXPECT_EQ(style_requests(*t.journal),
              (Entries{"set_always_on_top 0", "set_shadow 1", "set_corner_preference 0", "set_border_color 4294967295",
                       "set_opacity 102", "set_always_on_top 1", "set_shadow 1", "set_corner_preference 0",
                       "set_border_color 4294967295", "set_opacity 255"}));
    // Memory takes the new values only after the save, so there is nothing to restore here, and
    // the events that follow it are never sent.
    EXPECT_EQ(t.shared().prefs.get(), before);
    EXPECT_TRUE(t.window("phone")->always_on_top);
    EXPECT_EQ(t.window("phone")->opacity, 255);
    EXPECT_TRUE(drain_events(settings).empty());
}

TEST(ApplyChangedPrefs, RefusedStyleChangesNothing) {
    TestApp t(styled());
    const Prefs before = t.shared().prefs.get();
    Status s;
    t.on_main([&] {
        // Always-on-top is the first of the style requests, so its refusal ends the change before
        // the others are made.
        t.engine->windows["phone"]->fail_always_on_top = true;
        s = apply_changed_prefs(t.app(), [](Prefs p) {
            p.pinned = false;
            // Changed along with pinned although volume needs no style, to show that a refused
            // style drops the whole change and not just the part it concerns.
            p.volume = 10;
            return p;
        });
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "always on top refused");
    EXPECT_EQ(t.shared().prefs.get(), before);
    // No file appears, because saving comes only after the style has been accepted.
    EXPECT_FALSE(os::exists(t.shared().data_root / "prefs.json"));
}

TEST(ApplyChangedPrefs, WithoutThePhoneWindow) {
    TestApp t;
    t.on_main([&] { (void)t.app().window("phone")->destroy(); });
    Status s;
    // Volume alone would not touch the window's style, yet the change is refused and memory keeps
    // 100: the window has to exist for any of these changes.
    t.on_main([&] { s = apply_changed_prefs(t.app(), [](Prefs p) { p.volume = 10; return p; }); });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "找不到奥凡窗口。");
    EXPECT_EQ(t.shared().prefs.get().volume, 100);
}

// Each toggle raises two events: "pinned" with the new value, and "shortcut-adjusted" without one.
// Every page listens to a single name, so its next event must be the expected one.
TEST(TogglePinnedCommand, TwiceReturnsAndAnnouncesEachTime) {
    TestApp t(styled());
    TestPage phone(t.router(), "phone");
    TestPage settings(t.router(), "settings");
    phone.listen("pinned");
    settings.listen("shortcut-adjusted");
    const bool first = t.shared().prefs.get().pinned;
    for (int i = 1; i <= 2; ++i) {
        auto a = phone.call("toggle_pinned");
        ASSERT_TRUE(a.ok) << a.frame;
        // The first round flips the starting value and the second returns to it, whatever the
        // default is.
        const bool expected = i % 2 ? !first : first;
        EXPECT_EQ(t.shared().prefs.get().pinned, expected);
        EXPECT_EQ(t.window("phone")->always_on_top, expected);
        auto pinned = phone.next_event();
        ASSERT_TRUE(pinned);
        EXPECT_EQ(*pinned, (std::pair<std::string, shell::Json>{"pinned", expected}));
        auto adjusted = settings.next_event();
        ASSERT_TRUE(adjusted);
        EXPECT_EQ(adjusted->first, "shortcut-adjusted");
        EXPECT_TRUE(adjusted->second.is_null());
    }
}

TEST(TogglePinnedCommand, FailureRaisesNothing) {
    TestApp t(styled());
    TestPage settings(t.router(), "settings");
    settings.listen("shortcut-adjusted");
    // Makes the save fail as in the set_prefs test, so the toggle gets past the style and fails
    // afterwards.
    ASSERT_TRUE(os::create_dirs(t.shared().data_root / "prefs.tmp"));
    auto a = settings.call("toggle_pinned");
    ASSERT_TRUE(a.arrived);
    EXPECT_FALSE(a.ok);
    // Waits 200 ms, since an event sent by mistake could arrive after the answer to the call.
    EXPECT_FALSE(settings.next_event(200ms));
}
