// `set_shortcut`, `shortcut_status` and `set_shortcut_recording` through the
// dispatcher, with the program's setup, a fake keyboard and the real
// preferences file.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shortcuts/shortcut_commands.hpp"
#include "unit/shortcuts/program_options.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::Json;

namespace {

constexpr std::uint32_t kCtrlAlt = kModControl | kModAlt;
// These are the hot-key identifiers under which the fake keyboard lists held keys: the place of
// the action in action order, counted from 1. Swipe_prev is the eighth and quit the tenth.
constexpr int kVisibility = 1;
constexpr int kWindowBars = 2;
constexpr int kQuit = 10;
constexpr int kSwipePrev = 8;

// The page is built from the application's router, so t has to be declared before it.
struct Fixture {
    TestApp t{program_options()};
    TestPage page{t.router(), "settings"};

    TestPage::Answer set(Json args) { return page.call("set_shortcut", std::move(args)); }
    // Gives a fixed text for a command that was accepted, so that a missing refusal shows up as a
    // readable mismatch.
    std::string error(Json args) {
        auto a = set(std::move(args));
        EXPECT_TRUE(a.arrived);
        return a.ok ? std::string("(ok)") : a.error();
    }
    Binding stored(ShortcutAction a) { return t.shared().prefs.get().shortcuts.at(a); }
    // Reads the file again, while stored looks at the shared copy in memory. A test that checks
    // both sees a change that was made in just one of them.
    Binding saved(ShortcutAction a) { return load_prefs(t.shared().data_root).shortcuts.at(a); }
    // Changes the preferences without going through a command. The guard is held until change
    // returns, so change must not ask for prefs itself.
    void edit_prefs(const std::function<void(Prefs&)>& change) {
        auto prefs = t.shared().prefs.lock();
        change(*prefs);
    }
    bool held(int id) { return t.keyboard->held().count(id) > 0; }
};

}  // namespace

TEST(SetShortcut, RefusalsInTheOrderOfTheChecks) {
    Fixture f;
    // Prepares three states that the cases need: rotate has no binding, the one of opacity_up is
    // blank, and quit keeps its key but is switched off.
    f.edit_prefs([](Prefs& p) {
        p.shortcuts.erase(ShortcutAction::rotate);
        p.shortcuts[ShortcutAction::opacity_up] = Binding{"  ", true};
        p.shortcuts[ShortcutAction::quit].enabled = false;
    });
    // Taken after the preparation, since it is the state that all the refusals have to leave as it
    // is.
    const Prefs before = f.t.shared().prefs.get();
    struct Case {
        Json args;
        std::string error;
    };
    // The order shows where two checks could apply. Enter alone is refused for its missing
    // modifier, and only Ctrl+Enter gets as far as the unsupported key. A key is checked even when
    // enabled is false. The conflict is found on the parsed key, while the message repeats the
    // text as sent, without the outer spaces.
    const std::vector<Case> cases = {
        {{{"action", "visibility"}, {"binding", "   "}}, "请使用开关停用快捷键，或按下新的组合键。"},
        {{{"action", "rotate"}, {"enabled", true}}, "请先设置一个组合键。"},
        {{{"action", "opacity_up"}}, "请先设置一个组合键。"},
        {{{"action", "visibility"}, {"binding", "A"}}, "普通字母/数字请加上 Ctrl、Alt、Shift 或 Command。"},
        {{{"action", "visibility"}, {"binding", "Enter"}}, "普通字母/数字请加上 Ctrl、Alt、Shift 或 Command。"},
        {{{"action", "visibility"}, {"binding", "F25"}}, "无法识别这个组合键。"},
        {{{"action", "visibility"}, {"binding", "Ctrl+Enter"}}, "暂不支持这个按键。"},
        {{{"action", "visibility"}, {"binding", "Ctrl+Enter"}, {"enabled", false}}, "暂不支持这个按键。"},
        {{{"action", "visibility"}, {"binding", "Ctrl+Foo"}}, "无法识别这个组合键。"},
        {{{"action", "visibility"}, {"binding", "Ctrl+"}}, "无法识别这个组合键。"},
        // quit holds Ctrl+Alt+F9, switched off: still a conflict, named as sent.
        {{{"action", "visibility"}, {"binding", " ctrl+alt+f9 "}},
         "组合键 ctrl+alt+f9 已分配给另一项奥凡操作，请换一个。"},
        // Argument errors come first, in argument order.
        {{{"action", "Visibility"}, {"binding", 5}}, "command `set_shortcut`: invalid argument `action`"},
        {{{"action", {{"visibility", true}}}}, "command `set_shortcut`: invalid argument `action`"},
        {{{"action", "visibility"}, {"binding", 5}, {"enabled", "yes"}},
         "command `set_shortcut`: invalid argument `binding`"},
        {{{"action", "visibility"}, {"enabled", "yes"}}, "command `set_shortcut`: invalid argument `enabled`"},
    };
    for (const auto& c : cases) {
        const std::string got = f.error(c.args);
        // Only the beginning is compared, because the argument errors go on after the name of the
        // argument.
        EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.args.dump();
    }
    EXPECT_EQ(f.t.shared().prefs.get(), before);
}

TEST(SetShortcut, AcceptedKeysAreStoredReprinted) {
    Fixture f;
    struct Case {
        const char* action;
        const char* binding;
        const char* stored;
    };
    // The stored text is printed from the parsed key, not copied. Modifiers get a fixed order and
    // spelling, so Super+Shift+Num3 becomes shift+super+Numpad3 and a plain A becomes KeyA. Home
    // and F7 are accepted without a modifier.
    for (const Case& c : {Case{"visibility", "Shift+A", "shift+KeyA"}, Case{"swipe_prev", "Home", "Home"},
                          Case{"window_bars", "F7", "F7"}, Case{"rotate", "Ctrl+Alt+K", "control+alt+KeyK"},
                          Case{"opacity_up", "Super+Shift+Num3", "shift+super+Numpad3"}}) {
        ASSERT_TRUE(f.set({{"action", c.action}, {"binding", c.binding}}).ok) << c.binding;
        auto action = *shortcut_action_from_name(c.action);
        EXPECT_EQ(f.stored(action).key, c.stored);
        EXPECT_EQ(f.saved(action).key, c.stored);
    }
    // swipe_prev was off; a new key with `enabled` absent keeps it off.
    EXPECT_FALSE(f.stored(ShortcutAction::swipe_prev).enabled);
    EXPECT_FALSE(f.held(kSwipePrev));
    // Visibility was on, so its new key is registered, in contrast to swipe_prev.
    EXPECT_TRUE(f.held(kVisibility));
}

TEST(SetShortcut, TheKeyItAlreadyHoldsMakesNoSystemCall) {
    Fixture f;
    f.t.keyboard->clear_calls();
    // The same combination as the default, written differently. Keys are compared after parsing,
    // so there is nothing to register.
    ASSERT_TRUE(f.set({{"action", "quit"}, {"binding", "ctrl + alt + f9"}}).ok);
    EXPECT_TRUE(f.t.keyboard->calls().empty());
    // The preferences are written all the same, now with the reprinted text.
    EXPECT_EQ(f.saved(ShortcutAction::quit), (Binding{"control+alt+F9", true}));
    // `action` alone keeps key and state, and registers a key that was not registered.
    f.t.keyboard->hold_elsewhere(0x71, kCtrlAlt);  // window_bars' Ctrl+Alt+F2
    // Recording on and off releases all the keys and registers them again. This time Ctrl+Alt+F2
    // is taken, and window_bars is left without its key.
    f.page.call("set_shortcut_recording", {{"recording", true}});
    f.page.call("set_shortcut_recording", {{"recording", false}});
    EXPECT_FALSE(f.held(kWindowBars));
    f.t.keyboard->release_elsewhere(0x71, kCtrlAlt);
    // The stored binding has not changed, but the key is not registered, so the command must not
    // treat it as already held.
    ASSERT_TRUE(f.set({{"action", "window_bars"}}).ok);
    EXPECT_TRUE(f.held(kWindowBars));
    EXPECT_EQ(f.saved(ShortcutAction::window_bars), (Binding{"control+alt+F2", true}));
}

TEST(SetShortcut, SwitchingOffAndOn) {
    Fixture f;
    ASSERT_TRUE(f.held(kVisibility));
    ASSERT_TRUE(f.set({{"action", "visibility"}, {"enabled", false}}).ok);
    EXPECT_FALSE(f.held(kVisibility));
    // The key stays in the preferences when the binding is off, which is why it can be switched on
    // again below without sending one.
    EXPECT_EQ(f.saved(ShortcutAction::visibility), (Binding{"control+alt+F1", false}));
    ASSERT_TRUE(f.set({{"action", "visibility"}, {"enabled", true}}).ok);
    EXPECT_TRUE(f.held(kVisibility));
    EXPECT_EQ(f.saved(ShortcutAction::visibility), (Binding{"control+alt+F1", true}));
}

TEST(SetShortcut, ANewKeyForASwitchedOffActionIsOnlyTried) {
    Fixture f;
    f.t.keyboard->hold_elsewhere(0x51, kModControl);  // Ctrl+Q
    auto a = f.set({{"action", "swipe_next"}, {"binding", "Ctrl+Q"}});
    EXPECT_EQ(a.error(), "组合键 Ctrl+Q 已被 Windows 或其他软件占用，请换一个。");
    // A refused key must not reach the preferences, even though the action is off and would not
    // have used it.
    EXPECT_EQ(f.stored(ShortcutAction::swipe_next), (Binding{"End", false}));
    f.t.keyboard->clear_calls();
    ASSERT_TRUE(f.set({{"action", "swipe_next"}, {"binding", "Ctrl+W"}}).ok);
    // Identifier 9 is swipe_next, 0x57 is W, and 0x4002 is Ctrl with the no-repeat flag. The key
    // is registered to find out whether it is free and released at once, because the action stays
    // off.
    EXPECT_EQ(f.t.keyboard->calls(), (std::vector<std::string>{"register 9 0x57/0x4002", "unregister 9"}));
    EXPECT_EQ(f.saved(ShortcutAction::swipe_next), (Binding{"control+KeyW", false}));
    EXPECT_FALSE(f.held(9));
}

TEST(SetShortcut, AFailedSaveRestoresTheFormerKey) {
    Fixture f;
    // A folder in the way of prefs.tmp and prefs.json makes every write fail.
    const os::Path root = f.t.shared().data_root;
    // Removing a file that is not there may fail, so its absence counts as success too.
    ASSERT_TRUE(os::remove_file(root / "prefs.json") || !os::exists(root / "prefs.json"));
    // The inner folder keeps the outer one from being empty, so it cannot simply be replaced by a
    // file.
    ASSERT_TRUE(os::create_dirs(root / "prefs.tmp" / "x"));
    ASSERT_TRUE(os::create_dirs(root / "prefs.json" / "x"));
    const Prefs before = f.t.shared().prefs.get();

    // Ctrl+Q is registered first and the save fails after that, so the key has to be changed back.
    auto a = f.set({{"action", "quit"}, {"binding", "Ctrl+Q"}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error().find("os error"), std::string::npos) << a.error();
    EXPECT_EQ(f.t.keyboard->held().at(kQuit), (FakeKeyboard::Combo{0x78, kCtrlAlt})) << "Ctrl+Alt+F9 is back";
    EXPECT_EQ(f.t.shared().prefs.get(), before);
    auto prefs = f.page.call("get_prefs");
    // The text still has its default spelling, not the reprinted control+alt+F9, so nothing of the
    // attempt is left in the preferences.
    EXPECT_EQ(prefs.value["shortcuts"]["quit"]["key"], "Ctrl+Alt+F9");

    // A binding that was off: the new key is released again.
    a = f.set({{"action", "swipe_prev"}, {"binding", "Ctrl+Q"}, {"enabled", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(f.held(kSwipePrev));

    // The former key was taken meanwhile: the new key is released as well and
    // the status is false, never a key the preferences do not hold.
    // The keyboard owns its hook: a raw pointer, or the two keep each other alive.
    f.t.keyboard->on_unregister([k = f.t.keyboard.get()](int id) {
        if (id == kQuit) k->hold_elsewhere(0x78, kCtrlAlt);
    });
    a = f.set({{"action", "quit"}, {"binding", "Ctrl+Q"}});
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(f.held(kQuit));
    // The query tries F9 once more, finds it still held elsewhere and reports false.
    EXPECT_EQ(f.page.call("shortcut_status").value["quit"], false);
}

TEST(ShortcutStatus, OnAndRegisteredPerStoredBinding) {
    TestApp::Options o = program_options();
    // Writes the preferences file for the application to load, so the missing opacity_up is there
    // from the start. The lambda returns nothing, as ASSERT_TRUE requires.
    o.prepare_data = [](const os::Path& root) {
        Prefs p = default_prefs();
        p.shortcuts.erase(ShortcutAction::opacity_up);
        ASSERT_TRUE(save_prefs_to(root, p));
    };
    TestApp t(std::move(o));
    t.keyboard->hold_elsewhere(0x71, kCtrlAlt);  // window_bars' key, held since start-up
    TestPage page(t.router(), "settings");
    // Start-up registered before the key was taken elsewhere; a fresh start:
    page.call("set_shortcut_recording", {{"recording", true}});
    // The resume registers all enabled keys again and now fails for window_bars.
    page.call("set_shortcut_recording", {{"recording", false}});
    auto a = page.call("shortcut_status");
    ASSERT_TRUE(a.ok);
    // There are nine members, because an action without a stored binding is left out. Window_bars
    // is on but has no key, and the swipes are switched off; both cases give false.
    EXPECT_EQ(a.value, (Json{{"visibility", true}, {"window_bars", false}, {"volume_down", true}, {"volume_up", true},
                             {"opacity_down", true}, {"rotate", true}, {"swipe_prev", false},
                             {"swipe_next", false}, {"quit", true}}));
    // Members in action order, as sent.
    EXPECT_NE(a.frame.find(R"({"visibility":true,"window_bars":false,"volume_down":true,"volume_up":true,)"
                           R"("opacity_down":true,"rotate":true,"swipe_prev":false,"swipe_next":false,"quit":true})"),
              std::string::npos)
        << a.frame;
}

TEST(ShortcutStatus, WithoutTheServiceEveryMemberIsFalse) {
    TestApp::Options o = program_options();
    o.setup = [](const shell::App& app) {
        // The replacement has to be in place before setup_app runs, since registering the bindings
        // would otherwise start the service.
        auto services = app.state<AppServices>();
        services->desktop.register_all_bindings = [](const shell::App&, const ShortcutMap&) {};
        return setup_app(app);
    };
    TestApp t(std::move(o));
    TestPage page(t.router(), "settings");
    ASSERT_TRUE(page.call("set_shortcut_recording", {{"recording", true}}).ok) << "no service: nothing to suspend";
    auto a = page.call("shortcut_status");
    // The size is asserted first, because the loop below would pass on an empty answer.
    ASSERT_EQ(a.value.size(), 10u);
    for (auto& [name, on] : a.value.items()) EXPECT_EQ(on, false) << name;
    EXPECT_EQ(t.keyboard->opened(), 0) << "neither made the service";
}

TEST(ShortcutRecording, SuspendsAndResumesTheHotKeys) {
    Fixture f;
    TestPage phone(f.t.router(), "phone");
    // The window-bars event is the visible sign that the action of the pressed key has run.
    phone.listen("window-bars");
    ASSERT_TRUE(f.page.call("set_shortcut_recording", {{"recording", true}}).ok);
    EXPECT_TRUE(f.t.keyboard->held().empty());
    f.t.keyboard->press(kWindowBars);
    ASSERT_TRUE(f.t.keyboard->wait_events_taken());
    // The press has been taken from the keyboard by now, but an action could still be queued for
    // the main thread. Settling lets it run, so that the missing event means something.
    f.t.settle();
    EXPECT_FALSE(phone.next_event(std::chrono::milliseconds(300))) << "a press while recording ran its action";
    ASSERT_TRUE(f.page.call("set_shortcut_recording", {{"recording", false}}).ok);
    // The two swipes are off by default, which leaves eight of ten.
    EXPECT_EQ(f.t.keyboard->held().size(), 8u);
    f.t.keyboard->press(kWindowBars);
    auto e = phone.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, "window-bars");
    // Only a real boolean is accepted: null, the text "true" and the number 1 are not converted.
    for (const Json& bad : {Json(nullptr), Json("true"), Json(1)}) {
        auto a = f.page.call("set_shortcut_recording", {{"recording", bad}});
        EXPECT_FALSE(a.ok) << bad.dump();
    }
    EXPECT_FALSE(f.page.call("set_shortcut_recording").ok);
}

TEST(SetShortcut, NoDeadlockWhilePrefsIsHeldAndKeysArePressed) {
    Fixture f;
    // A thread that keeps taking `prefs` (as the watcher does), presses that
    // run preference actions on the main thread, and bindings changed meanwhile.
    std::atomic<bool> stop{false};
    // Takes and releases prefs without a pause, so that the commands and actions keep meeting a
    // lock in use.
    std::thread watcher([&] {
        while (!stop) {
            auto prefs = f.t.shared().prefs.lock();
            (void)prefs->opacity;
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The press makes the main thread change prefs while the next command changes prefs and
        // needs the hot-key thread. If two of them waited for each other, the command would get no
        // answer.
        f.t.keyboard->press(hotkey_id(ShortcutAction::volume_up));
        // The key alternates between K and L, so each command has a real change to register and
        // save.
        auto a = f.set({{"action", "rotate"}, {"binding", i % 2 ? "Ctrl+Alt+K" : "Ctrl+Alt+L"}});
        ASSERT_TRUE(a.arrived) << "no answer: a deadlock";
        EXPECT_TRUE(a.ok) << a.frame;
        EXPECT_TRUE(f.page.call("shortcut_status").arrived);
    }
    stop = true;
    // The flag has to be set before the join, as the thread's loop ends only on it.
    watcher.join();
    f.t.settle();
    // The presses are enough to bring the volume to its limit of 200, where further steps change
    // nothing, so the result does not depend on timing.
    EXPECT_EQ(f.t.shared().prefs.get().volume, 200);
}
