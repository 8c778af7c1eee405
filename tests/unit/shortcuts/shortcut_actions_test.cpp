// The ten actions through `run_shortcut` and through a pressed hot key, on the
// headless shell with the program's setup, a fake keyboard and the fake adb.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_tool/fake_tools.hpp"
#include "shortcuts/screen_rotation.hpp"
#include "shortcuts/shortcut_actions.hpp"
#include "support/wait_until.hpp"
#include "unit/shortcuts/program_options.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::Json;

namespace {

// Events of one page until none arrives for a short while.
std::vector<std::pair<std::string, Json>> drain(TestPage& page) {
    // The 300 ms start afresh with each event, so a call takes at least that long, even when
    // nothing arrives.
    std::vector<std::pair<std::string, Json>> out;
    while (auto e = page.next_event(std::chrono::milliseconds(300))) out.push_back(*e);
    return out;
}

// Display 1 has a different rotation, so reading the wrong block would give 1 instead of 0.
const std::string kDumpsysPortrait =
    "Display: mDisplayId=0 (default)\n  mRotation=0 mAltOrientation=false\n"
    "Display: mDisplayId=1\n  mRotation=1\n";
const std::string kDumpsysLandscape = "Display: mDisplayId=0 (default)\n  mRotation=3 mAltOrientation=false\n";

}  // namespace

TEST(ShortcutActions, PreferenceStepsSaveAndAnnounce) {
    // `after` is applied twice, to the preferences in memory and to those loaded from disk. The
    // two flags tell which events the phone page must receive besides the change itself.
    struct Case {
        ShortcutAction action;
        std::function<void(Prefs&)> start;
        std::function<bool(const Prefs&)> after;
        bool volume_event;
        bool bars_event;
    };
    // The cases sit at the ends of the ranges. Opacity steps by 5, as 6 to 1 shows, so 97 would
    // reach 102 and is held at 100. Volume already at 200 stays there and sends no `volume` event.
    // For the bars, one that is still showing turns both off, and only when both are off do both
    // come on.
    const std::vector<Case> cases = {
        {ShortcutAction::volume_up, [](Prefs& p) { p.volume = 195; }, [](const Prefs& p) { return p.volume == 200; },
         true, false},
        {ShortcutAction::volume_up, [](Prefs& p) { p.volume = 200; }, [](const Prefs& p) { return p.volume == 200; },
         false, false},
        {ShortcutAction::volume_down, [](Prefs& p) { p.volume = 5; }, [](const Prefs& p) { return p.volume == 0; },
         true, false},
        {ShortcutAction::opacity_down, [](Prefs& p) { p.opacity = 6; }, [](const Prefs& p) { return p.opacity == 1; },
         false, false},
        {ShortcutAction::opacity_down, [](Prefs& p) { p.opacity = 1; }, [](const Prefs& p) { return p.opacity == 1; },
         false, false},
        {ShortcutAction::opacity_up, [](Prefs& p) { p.opacity = 97; }, [](const Prefs& p) { return p.opacity == 100; },
         false, false},
        {ShortcutAction::window_bars, [](Prefs& p) { p.title_bar = false; },
         [](const Prefs& p) { return !p.title_bar && !p.navigation; }, false, true},
        {ShortcutAction::window_bars, [](Prefs& p) { p.title_bar = p.navigation = false; },
         [](const Prefs& p) { return p.title_bar && p.navigation; }, false, true},
    };
    // One application serves all cases, so preferences carry over from case to case; each `start`
    // sets only the fields its case depends on.
    TestApp t(program_options());
    TestPage settings(t.router(), "settings");
    TestPage phone(t.router(), "phone");
    // Both pages listen to all three events, so a missing one on the phone page means that it was
    // not sent there, not that nobody asked for it.
    for (const char* e : {"shortcut-adjusted", "volume", "window-bars"}) {
        settings.listen(e);
        phone.listen(e);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(shortcut_action_name(c.action)));
        {
            // The lock ends with this block. Held any longer, it would keep the command from
            // changing the preferences.
            auto prefs = t.shared().prefs.lock();
            c.start(*prefs);
        }
        auto a = phone.call("run_shortcut", {{"action", std::string(shortcut_action_name(c.action))}});
        ASSERT_TRUE(a.ok) << a.frame;
        EXPECT_TRUE(c.after(t.shared().prefs.get()));
        // Reads the file again right after the answer, so the save must be finished before the
        // command replies.
        EXPECT_TRUE(c.after(load_prefs(t.shared().data_root))) << "not saved";
        auto seen = drain(settings);
        ASSERT_FALSE(seen.empty());
        // Checked as the last event because the settings page may get `volume` or `window-bars`
        // first. It is sent even when the value was already at its limit and nothing moved.
        EXPECT_EQ(seen.back().first, "shortcut-adjusted");
        auto on_phone = drain(phone);
        // An exact count, so an event sent twice fails as well as a missing one.
        EXPECT_EQ(std::count_if(on_phone.begin(), on_phone.end(), [](auto& e) { return e.first == "volume"; }),
                  c.volume_event ? 1 : 0);
        EXPECT_EQ(std::count_if(on_phone.begin(), on_phone.end(), [](auto& e) { return e.first == "window-bars"; }),
                  c.bars_event ? 1 : 0);
        EXPECT_EQ(std::count_if(on_phone.begin(), on_phone.end(),
                                [](auto& e) { return e.first == "shortcut-adjusted"; }),
                  0)
            << "shortcut-adjusted goes to settings only";
    }
}

TEST(ShortcutActions, VisibilityShowsHidesAndEndsARecording) {
    TestApp t(program_options());
    TestPage settings(t.router(), "settings");
    ASSERT_TRUE(t.window("phone")->visible);
    // Visible: hides the settings panel (ending a recording) and the phone window.
    ASSERT_TRUE(settings.call("set_shortcut_recording", {{"recording", true}}).ok);
    // Windows are touched on the main thread, so the test hands the call over instead of making it
    // here.
    t.on_main([&] { (void)t.app().window("settings")->show(); });
    // Forgets the calls made up to the start of the recording, so whatever is logged later comes
    // from the hide.
    t.keyboard->clear_calls();
    ASSERT_TRUE(settings.call("run_shortcut", {{"action", "visibility"}}).ok);
    EXPECT_FALSE(t.window("phone")->visible);
    EXPECT_FALSE(t.window("settings")->visible);
    EXPECT_FALSE(t.keyboard->calls().empty()) << "the suspended hot keys were not registered again";
    // A logged call only shows that something was tried; this shows that eight combinations are
    // really held again.
    EXPECT_EQ(t.keyboard->held().size(), 8u);
    // Hidden: shown.
    t.journal->clear();
    ASSERT_TRUE(settings.call("run_shortcut", {{"action", "visibility"}}).ok);
    EXPECT_EQ(t.journal->count("show_phone"), 1);
    EXPECT_TRUE(t.window("phone")->visible);
    // Minimised: shown again rather than hidden.
    t.on_main([&] { (void)t.app().window("phone")->minimize(); });
    t.journal->clear();
    ASSERT_TRUE(settings.call("run_shortcut", {{"action", "visibility"}}).ok);
    EXPECT_EQ(t.journal->count("show_phone"), 1);
    // Rules out a toggle that hides the window first and then shows it, which would also leave one
    // `show_phone` in the journal.
    EXPECT_EQ(t.journal->count("phone.hide"), 0);
}

TEST(ShortcutActions, SwipesQuitAndTheActionArgument) {
    TestApp t(program_options());
    TestPage page(t.router(), "phone");
    // Each action alone, so that swapped directions show.
    const struct {
        // An action may come as a plain string or as an object whose single key is the name, with
        // a null value. Both forms must lead to the same swipe.
        Json action;
        const char* swipe;
        const char* other;
    } swipes[] = {
        {"swipe_prev", "start_swipe -1", "start_swipe 1"},
        {{{"swipe_next", nullptr}}, "start_swipe 1", "start_swipe -1"},
        {{{"swipe_prev", nullptr}}, "start_swipe -1", "start_swipe 1"},
        {"swipe_next", "start_swipe 1", "start_swipe -1"},
    };
    for (const auto& s : swipes) {
        // Clears earlier swipes, so the counts below belong to this call alone.
        t.journal->clear();
        EXPECT_TRUE(page.call("run_shortcut", {{"action", s.action}}).ok) << s.action.dump();
        EXPECT_EQ(t.journal->count(s.swipe), 1) << s.action.dump();
        EXPECT_EQ(t.journal->count(s.other), 0) << s.action.dump();
    }
    // Refused are a name in the wrong case, a value other than null, an object with two names, and
    // a number.
    for (const Json& bad : {Json("Quit"), Json{{"quit", 1}}, Json{{"quit", nullptr}, {"rotate", nullptr}}, Json(5)}) {
        auto a = page.call("run_shortcut", {{"action", bad}});
        EXPECT_FALSE(a.ok) << bad.dump();
        // `rfind` with position 0 tests for a prefix: the command and the argument must be named,
        // while the rest of the text is left open.
        EXPECT_EQ(a.error().rfind("command `run_shortcut`: invalid argument `action`", 0), 0u) << a.error();
    }
    // Some refused values resemble `quit`, so this makes sure that none of them ended the
    // application.
    EXPECT_EQ(t.journal->count("quit_app"), 0);
    // Quit comes last because it ends the loop the other calls depend on.
    auto quit = page.call("run_shortcut", {{"action", "quit"}});
    // The page may be gone before its answer goes out; an answer is null.
    if (quit.arrived) {
        EXPECT_TRUE(quit.ok && quit.value.is_null()) << quit.frame;
    }
    EXPECT_EQ(t.journal->count("quit_app"), 1);
    EXPECT_EQ(t.wait_loop_end(), 0);
}

TEST(ShortcutActions, APressedHotKeyRunsOnTheMainThreadAndShowsItsError) {
    TestApp t(program_options());
    TestPage phone(t.router(), "phone");
    TestPage settings(t.router(), "settings");
    phone.listen("shortcut-error");
    settings.listen("shortcut-error");
    // Ctrl+Alt+F8 is the default rotate key; no phone is connected.
    t.keyboard->press(hotkey_id(ShortcutAction::rotate));
    // A key press has no caller to answer, so its error goes as an event to both windows.
    for (TestPage* page : {&phone, &settings}) {
        auto e = page->next_event();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->first, "shortcut-error");
        EXPECT_EQ(e->second, "请等 Android 连接后再切换横竖屏。");
    }
    // Through the command the same failure is the answer, and no event.
    auto a = phone.call("run_shortcut", {{"action", "rotate"}});
    EXPECT_EQ(a.error(), "请等 Android 连接后再切换横竖屏。");
    // The error must reach the caller only once, so the page has to stay silent for 300 ms after
    // the answer.
    EXPECT_FALSE(phone.next_event(std::chrono::milliseconds(300)));
    // A press of the visibility key hides the phone window.
    t.keyboard->press(hotkey_id(ShortcutAction::visibility));
    // The press travels from the hot-key thread to the main thread, so a single `settle` might run
    // before it arrives. Settling again on each poll covers that.
    EXPECT_TRUE(wait_until([&] {
        t.settle();
        return !t.window("phone")->visible;
    }, std::chrono::seconds(10)));
}

TEST(ShortcutActions, RotationWordInDisplayZerosBlock) {
    struct Case {
        std::string dumpsys;
        std::optional<std::string> word;
    };
    // The word must come from display 0's own block: neither an earlier nor a later display may
    // lend its rotation. An empty `mRotation=` is skipped in favour of the next one, so the fifth
    // case yields 13. The ideographic-space literal is split before the 1 because a hex escape
    // would otherwise take that digit as its own.
    const std::vector<Case> cases = {
        {kDumpsysPortrait, "0"},
        {kDumpsysLandscape, "3"},
        {"Display: mDisplayId=1\n mRotation=1\nDisplay: mDisplayId=0 x\n foo\n", std::nullopt},
        {"Display: mDisplayId=0 x\nDisplay: mDisplayId=1\n mRotation=1\n", std::nullopt},
        {"Display: mDisplayId=0 x\r\n  mRotation=\r\n  mRotation=  13 more\r\n", "13"},
        {"Display: mDisplayId=0\n  mRotation=1\n", std::nullopt},  // no space after the 0
        {"  Display: mDisplayId=0 a\n\tmRotation=\xE3\x80\x80" "1\xE3\x80\x80x\n", "1"},  // ideographic spaces
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_rotation_word(c.dumpsys), c.word) << c.dumpsys;
}

TEST(ShortcutActions, RotationRunsAdbInOrder) {
    TestApp t(program_options());
    FakeTools fake(t.shared().data_root);
    // The application must look for adb under the same root where the fake installs it, or the
    // scenario would never be reached.
    ASSERT_EQ(fake.sdk_root(), t.shared().sdk_root);
    fake.install_adb();
    TestPage phone(t.router(), "phone");
    TestPage settings(t.router(), "settings");
    phone.listen("shortcut-error");
    settings.listen("shortcut-error");
    // The serial stands for a connected phone; without one, rotating ends in the error about
    // waiting for the connection.
    t.shared().device_serial.set("emulator-5554");
    const std::vector<std::string> read = {"-s", "emulator-5554", "shell", "dumpsys", "window", "displays"};
    auto lock = [](const char* n) {
        return std::vector<std::string>{"-s", "emulator-5554", "shell", "cmd", "window", "user-rotation", "lock", n};
    };
    auto fixed = [](const char* mode) {
        return std::vector<std::string>{"-s", "emulator-5554", "shell", "cmd", "window", "fixed-to-user-rotation", mode};
    };
    // Adds the tool's role and the expected arguments to the answer object, which makes one
    // complete rule of it.
    auto rule = [](Json args, Json answer) {
        answer["role"] = "adb";
        answer["args"] = std::move(args);
        return answer;
    };
    // Returns the log even when the time runs out, so a failed comparison shows which calls did
    // arrive.
    auto wait_calls = [&](std::size_t n) {
        wait_until([&] { return fake.calls("adb").size() >= n; }, std::chrono::seconds(60), std::chrono::milliseconds(25));
        return fake.calls("adb");
    };

    // Two presses in quick succession: the second waits for the first and
    // reads the rotation the first left (the fake's variable plays the device).
    fake.set_scenario({{"rules",
                        {rule(read, {{"when", {{"rot", "1"}}}, {"stdout", kDumpsysLandscape}}),
                         rule(read, {{"stdout", kDumpsysPortrait}, {"delay_ms", 300}}),
                         rule(lock("1"), {{"set", {{"rot", "1"}}}}), rule(lock("0"), {{"set", {{"rot", "0"}}}}),
                         rule(Json::array({"**"}), Json::object())}}});
    // The answer comes before adb has finished, so the second press is sent while the first read
    // is still held back by its 300 ms delay.
    ASSERT_TRUE(phone.call("run_shortcut", {{"action", "rotate"}}).ok);
    ASSERT_TRUE(phone.call("run_shortcut", {{"action", {{"rotate", nullptr}}}}).ok);
    // The first press reads 0, locks 1 and sets `enabled`. That lock sets `rot` to 1, so the
    // second press reads 3, locks 0 and sets `default`. Interleaved presses would put the two
    // reads next to each other, and both would lock 1.
    EXPECT_EQ(wait_calls(6), (std::vector<std::vector<std::string>>{read, lock("1"), fixed("enabled"), read, lock("0"),
                                                                     fixed("default")}));
    EXPECT_FALSE(phone.next_event(std::chrono::milliseconds(300))) << "a successful rotation emits nothing";

    // The first command fails: its text is shown in both windows, the second is not run.
    fake.set_scenario({{"rules",
                        {rule(read, {{"stdout", kDumpsysPortrait}}),
                         rule(lock("1"), {{"stderr", "error: device offline"}, {"exit", 1}})}}});
    // The command still succeeds, because adb fails only after the answer; the failure reaches the
    // pages as an event.
    ASSERT_TRUE(phone.call("run_shortcut", {{"action", "rotate"}}).ok);
    for (TestPage* page : {&phone, &settings}) {
        auto e = page->next_event();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->second, "error: device offline");
    }
    // The read and the failed lock are the only runs. The six from before are not counted, so the
    // log starts anew with each scenario.
    EXPECT_EQ(fake.calls("adb").size(), 2u);

    // Only display 1 has a rotation.
    fake.set_scenario({{"rules", {rule(read, {{"stdout", "Display: mDisplayId=1\n mRotation=1\n"}})}}});
    ASSERT_TRUE(phone.call("run_shortcut", {{"action", "rotate"}}).ok);
    auto e = phone.next_event();
    ASSERT_TRUE(e);
    // Display 1's rotation is not taken as a substitute.
    EXPECT_EQ(e->second, "无法读取 Android 主屏幕方向。");
}

TEST(ShortcutActions, PressesDuringASlowRotationShareOneWorker) {
    TestApp t(program_options());
    FakeTools fake(t.shared().data_root);
    fake.install_adb();
    t.shared().device_serial.set("emulator-5554");
    // Matches any arguments and takes 200 ms, so one rotation lasts at least 600 ms and the five
    // presses below pile up behind the first.
    Json slow = {{"role", "adb"}, {"args", {"**"}}, {"stdout", kDumpsysPortrait}, {"delay_ms", 200}};
    fake.set_scenario({{"rules", Json::array({slow})}});
    for (int i = 0; i < 5; ++i) {
        // Called directly on the main thread, where it must report success without waiting for
        // adb.
        t.on_main([&] { EXPECT_TRUE(run_shortcut_action(t.app(), ShortcutAction::rotate)); });
    }
    // Every press is carried out, one after the other on one pool thread:
    // five rotations, three adb runs each.
    std::size_t most_busy = 0;
    // The number of busy pool threads is sampled on each poll and its peak kept, since a look at
    // the end would miss an overlap in between.
    wait_until([&] {
        most_busy = std::max(most_busy, t.app().blocking_pool().busy());
        return fake.calls("adb").size() >= 15;
    }, std::chrono::seconds(60), std::chrono::milliseconds(25));
    // The wait ends at 15 or more, so the exact count is checked separately.
    EXPECT_EQ(fake.calls("adb").size(), 15u);
    // Exactly one: zero would mean that no worker was ever seen, and two that rotations ran side
    // by side.
    EXPECT_EQ(most_busy, 1u);
}

TEST(ShortcutActions, AHungAdbEndsTheRotationWithinItsLimit) {
    TestApp t(program_options());
    FakeTools fake(t.shared().data_root);
    fake.install_adb();
    TestPage phone(t.router(), "phone");
    phone.listen("shortcut-error");
    t.shared().device_serial.set("emulator-5554");
    // This adb would answer only after 60 seconds, whatever its arguments.
    Json hung = {{"role", "adb"}, {"args", {"**"}}, {"delay_ms", 60000}};
    fake.set_scenario({{"rules", Json::array({hung})}});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone.call("run_shortcut", {{"action", "rotate"}}).ok);
    // The ten seconds on top leave room for ending the process and delivering the event.
    auto e = phone.next_event(kRotationAdbLimit + std::chrono::seconds(10));
    ASSERT_TRUE(e) << "no error after the time limit";
    // Only the part of the message that reports a time-out is looked for; the text around it may
    // change.
    EXPECT_NE(e->second.get<std::string>().find("运行超时"), std::string::npos) << e->second;
    // Measured from before the command, so it covers the whole path from the request to the event.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kRotationAdbLimit + std::chrono::seconds(10));
}
