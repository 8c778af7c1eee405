// The command dispatcher through the page router, as the pages reach it:
// which names it takes, the order in which arguments fail, the inline arms,
// and the answer of the commands whose bodies come later.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/dispatcher.hpp"
#include "main/window_events.hpp"
#include "shell/answers.hpp"
#include "shell/args.hpp"
#include "state/prefs_store.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::Json;

namespace {

// Connects the real dispatcher and the real window-event handler to the harness. Without the
// second one, gaining focus would not lead to the opacity entry that the action tests expect in
// the journal.
TestApp::Options dispatcher_options() {
    TestApp::Options o;
    o.command = invoke_handler;
    o.window_event = on_window_event;
    return o;
}

// Takes the full text from the shell's own builder, so these rows compare the whole message.
std::string missing(const std::string& command, const std::string& key) {
    return shell::missing_key_error(command, key).text;
}
// Only the start of the message: what follows describes the mismatch and differs with the value
// that was sent.
std::string invalid_prefix(const std::string& command, const std::string& key) {
    return "command `" + command + "`: invalid argument `" + key + "`";
}

// A valid channel argument for `start`.
const Json kChannel = "__CHANNEL__:1";

}  // namespace

// The names the two pages call, read from their sources: each one is a
// command of the list, and every command of the list is called by a page.
TEST(Dispatcher, ListsExactlyTheNamesThePagesCall) {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    // The test needs this variable from its environment. The check must stop the test, as a
    // `std::string` must not be built from a null pointer below.
    ASSERT_NE(source, nullptr);
    std::set<std::string> called;
    // Finds only names written as a single-quoted literal right after the parenthesis, such as
    // `invoke('get_prefs'`. A page that used double quotes or put the name in a variable would not
    // be seen here.
    const std::regex call(R"((?:invoke|invokeQuietly)\('([A-Za-z_]+)')");
    for (const char* page : {"/ui/phone.js", "/ui/settings.js"}) {
        std::ifstream in(std::string(source) + page, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An unreadable file gives an empty text. Without this check it would surface later as a
        // puzzling difference between the two lists.
        ASSERT_FALSE(text.empty()) << page << " not readable under ORVANE_SOURCE_DIR";
        for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) called.insert((*m)[1]);
    }
    const std::set<std::string> listed(kCommandNames.begin(), kCommandNames.end());
    // The set drops repeated names, so a smaller size reveals a duplicate that the comparison
    // below could not show.
    EXPECT_EQ(listed.size(), kCommandNames.size()) << "a name is listed twice";
    EXPECT_EQ(called, listed);
}

TEST(Dispatcher, TakesExactlyTheTwentyNames) {
    TestApp t(dispatcher_options());
    for (auto name : kCommandNames) {
        // No arguments are passed, so a command that needs some answers with an argument error.
        // That still counts as taken: what matters is that an answer of its own arrives and not
        // "declined", the answer of a call that nobody handled.
        auto r = invoke_direct(t, invoke_handler, std::string(name));
        EXPECT_TRUE(r.handled) << name;
        ASSERT_TRUE(r.answer_frame) << name << " was not answered";
        EXPECT_NE((*r.answer_frame)["error"], "declined") << name;
    }
    // Near misses of a real name in case, white space and underscore, together with names that are
    // no command. Matching must be exact, with no trimming.
    for (const char* name : {"Get_prefs", "get_prefs ", " get_prefs", "GET_PREFS", "", "getprefs", "quit"}) {
        auto r = invoke_direct(t, invoke_handler, name);
        EXPECT_FALSE(r.handled) << name;
        ASSERT_TRUE(r.answer_frame);
        EXPECT_EQ((*r.answer_frame)["error"], "declined") << "answered although not handled: " << name;
    }
    // Through the shell, a name the dispatcher does not take is the shell's business.
    TestPage page(t.router(), "phone");
    auto a = page.call("Action", {{"name", "show"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "command `Action` not found");
    // The arguments were valid for `action`, so an empty count shows that the misspelled name was
    // not quietly run as that command.
    EXPECT_EQ(t.journal->count("show_phone"), 0);
}

TEST(Dispatcher, FirstFailingArgumentAnswersTheCall) {
    // One application serves all rows, and the rows that expect a plain refusal rely on its state,
    // such as Android not being connected. A row that succeeded could change the outcome of later
    // ones.
    TestApp t(dispatcher_options());
    TestPage page(t.router(), "phone");
    struct Case {
        std::string command;
        Json args;
        std::string error;       // exact, or ...
        bool prefix = false;     // ... the start of the error
    };
    const Json valid_prefs = {{"opacity", 50}, {"pinned", true}, {"autoHide", false}};
    // Takes the base by value, so `valid_prefs` stays as it is, and calls can be nested to spoil
    // two fields at once.
    auto with = [](Json base, const char* key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    // Arguments are read in a fixed order, and the first bad one answers: `{"pinned":"x"}` reports
    // the missing `opacity`, not the wrong `pinned`. Null counts as absent for an optional key:
    // with `volume` null the error moves on to `windowBars`, whereas a null `opacity` is invalid.
    // Range ends are tested one past the limit, such as 4294967296 for a 32-bit height. Rows with
    // a Chinese message have arguments that all decode, so the refusal comes from the command
    // itself.
    const std::vector<Case> cases = {
        {"action", Json::object(), missing("action", "name")},
        {"action", {{"name", 5}}, invalid_prefix("action", "name"), true},
        {"set_prefs", Json::object(), missing("set_prefs", "opacity")},
        {"set_prefs", {{"pinned", "x"}}, missing("set_prefs", "opacity")},
        {"set_prefs", {{"opacity", 300}}, invalid_prefix("set_prefs", "opacity"), true},
        {"set_prefs", {{"opacity", nullptr}}, invalid_prefix("set_prefs", "opacity"), true},
        {"set_prefs", {{"opacity", 50}}, missing("set_prefs", "pinned")},
        {"set_prefs", {{"opacity", 50}, {"pinned", true}}, missing("set_prefs", "autoHide")},
        {"set_prefs", with(valid_prefs, "volume", 300), invalid_prefix("set_prefs", "volume"), true},
        {"set_prefs", with(with(valid_prefs, "volume", 300), "windowBars", "x"), invalid_prefix("set_prefs", "volume"),
         true},
        {"set_prefs", with(with(valid_prefs, "volume", nullptr), "windowBars", "x"),
         invalid_prefix("set_prefs", "windowBars"), true},
        {"fit_video", {{"height", 5}}, missing("fit_video", "width")},
        {"fit_video", {{"width", -1}, {"height", 5}}, invalid_prefix("fit_video", "width"), true},
        {"fit_video", {{"width", 1}, {"height", 4294967296}}, invalid_prefix("fit_video", "height"), true},
        {"fit_video", {{"width", 1}, {"height", 1}, {"manual", "x"}}, invalid_prefix("fit_video", "manual"), true},
        {"fit_video", {{"width", 1}, {"height", 1}, {"previousViewportHeight", 1.5}},
         invalid_prefix("fit_video", "previousViewportHeight"), true},
        {"fit_video", {{"width", 1}, {"height", 1}, {"barDelta", 3000000000LL}}, invalid_prefix("fit_video", "barDelta"),
         true},
        {"fit_video", {{"width", 1}, {"height", 1}, {"barDelta", -30}, {"titleBarDelta", "x"}},
         invalid_prefix("fit_video", "titleBarDelta"), true},
        {"set_input_size", {{"width", -1}, {"height", 600}}, invalid_prefix("set_input_size", "width"), true},
        {"set_input_size", {{"width", 1.5}, {"height", 600}}, invalid_prefix("set_input_size", "width"), true},
        {"set_input_size", {{"width", 720}}, missing("set_input_size", "height")},
        {"set_shortcut", Json::object(), missing("set_shortcut", "action")},
        {"set_shortcut", {{"action", "Quit"}}, invalid_prefix("set_shortcut", "action"), true},
        {"set_shortcut", {{"action", {{"quit", nullptr}, {"rotate", nullptr}}}}, invalid_prefix("set_shortcut", "action"),
         true},
        {"set_shortcut", {{"action", "quit"}, {"binding", 5}}, invalid_prefix("set_shortcut", "binding"), true},
        {"set_shortcut", {{"action", {{"quit", nullptr}}}, {"binding", nullptr}, {"enabled", "yes"}},
         invalid_prefix("set_shortcut", "enabled"), true},
        {"set_shortcut", {{"action", {{"quit", 1}}}}, invalid_prefix("set_shortcut", "action"), true},
        {"run_shortcut", {{"action", "QUIT"}}, invalid_prefix("run_shortcut", "action"), true},
        {"run_shortcut", {{"action", Json::array({"quit"})}}, invalid_prefix("run_shortcut", "action"), true},
        {"run_shortcut", {{"action", "rotate"}}, "请等 Android 连接后再切换横竖屏。"},
        {"start", {{"video", kChannel}, {"audio", kChannel}}, missing("start", "prepare")},
        {"start", {{"prepare", true}, {"video", kChannel}}, missing("start", "audio")},
        {"start", {{"prepare", true}, {"video", "1"}, {"audio", kChannel}}, invalid_prefix("start", "video"), true},
        {"start", {{"prepare", false}, {"video", kChannel}, {"audio", kChannel}}, "请先准备安卓环境"},
        {"input", {{"data", {1, 256}}}, invalid_prefix("input", "data"), true},
        {"input", {{"data", {0, 1, 2}}}, "无效输入"},
        {"open_installed", Json::object(), missing("open_installed", "package")},
        {"open_installed", {{"package", "app.x"}}, "请选择最近安装的应用。"},
        {"resize_settings_panel", Json::object(), missing("resize_settings_panel", "height")},
        {"resize_settings_panel", {{"height", "300"}}, invalid_prefix("resize_settings_panel", "height"), true},
        {"set_shortcut_recording", Json::object(), missing("set_shortcut_recording", "recording")},
        {"set_shortcut_recording", {{"recording", nullptr}}, invalid_prefix("set_shortcut_recording", "recording"),
         true},
        {"set_emulator_prefs", Json::object(), missing("set_emulator_prefs", "emulator")},
        {"set_emulator_prefs", {{"emulator", {{"cpu_cores", "x"}}}}, invalid_prefix("set_emulator_prefs", "emulator"),
         true},
        {"set_emulator_prefs", {{"emulator", {{"cpu_cores", 99}}}}, "请选择支持的 CPU 核心数和内存。"},
        {"restart_phone", Json::object(), "请先准备安卓环境。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto a = page.call(c.command, c.args);
        // Separates a call that got no answer at all from one that was refused.
        ASSERT_TRUE(a.arrived);
        ASSERT_FALSE(a.ok) << a.frame;
        // `rfind` with position 0 can match only at the very start, so this is a prefix test and
        // not a search through the message.
        if (c.prefix)
            EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << a.error();
        else
            EXPECT_EQ(a.error(), c.error);
    }
    // An unknown action name is refused with the names it could have been.
    auto a = page.call("run_shortcut", {{"action", "Quit"}});
    // The table compares only the start of this error; the list of valid names stands after it and
    // is checked here by two of its entries.
    EXPECT_NE(a.error().find("visibility"), std::string::npos) << a.error();
    EXPECT_NE(a.error().find("swipe_next"), std::string::npos) << a.error();
    // No argument error changed anything.
    EXPECT_FALSE(t.shared().input_size.get());
    // The journal writes the flag into the entry, so both spellings are counted. The rows for
    // `set_shortcut_recording` must have failed before they reached the hotkeys.
    EXPECT_EQ(t.journal->count("set_hotkeys_suspended false") + t.journal->count("set_hotkeys_suspended true"), 0);
}

TEST(Dispatcher, RawByteBodyIsRefusedAtTheFirstKey) {
    TestApp t(dispatcher_options());
    // The page is attached by hand because the test sends binary frames of its own making.
    auto page = t.router().attach("phone");
    ASSERT_TRUE(page);
    auto raw_call = [&](std::uint32_t id, const std::string& name) {
        // The frame starts with the id and the length of the name, low bytes first, followed by
        // the name and the body. For id 1 and `set_input_size` that is 1, 0, 0, 0, 14, 0, then the
        // 14 letters. Writing only the low bytes limits the helper to ids and name lengths up to
        // 255.
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(id), 0, 0, 0,
                                           static_cast<std::uint8_t>(name.size()), 0};
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), {1, 2, 3});
        // Inside the lambda an ASSERT leaves only the lambda, so the second call and the detach at
        // the end still run.
        ASSERT_TRUE(t.router().on_binary(page, bytes));
        auto f = page->pop_wait(5s);
        ASSERT_TRUE(f);
        auto j = Json::parse(f->text);
        EXPECT_EQ(j["id"], id);
        if (name == "get_prefs") {
            EXPECT_TRUE(j["ok"]) << f->text;  // reads no key, so the body does not matter
        } else {
            // `width` is the first key that `set_input_size` reads; a body of bytes has no keys,
            // so the call fails right there.
            EXPECT_EQ(j["error"], shell::byte_body_error(name, "width").text);
        }
    };
    raw_call(1, "set_input_size");
    raw_call(2, "get_prefs");
    t.router().detach(page);
}

TEST(Dispatcher, ActionTable) {
    struct Case {
        std::string name;
        std::vector<std::string> journal;  // what it does, in order
    };
    // Names match exactly, and an unknown one is no error: it answers null and leaves the journal
    // empty, unlike an unknown action in `run_shortcut`. For "show" the order counts: the hotkeys
    // are released and the settings hidden before the phone gets the focus.
    const std::vector<Case> cases = {
        // The focus it gains brings the opacity along (window event).
        {"show",
         {"set_hotkeys_suspended false", "settings.hide", "show_phone", "phone.show", "phone.set_focus",
          "apply_phone_opacity force"}},
        {"dismiss", {"set_hotkeys_suspended false", "settings.hide"}},
        {"drag-phone", {"phone.start_drag"}},
        {"hide-phone", {"phone.hide"}},
        {"minimize-phone", {"phone.minimize"}},
        {"", {}},
        {"SHOW", {}},
        {"show ", {}},
        {"close", {}},
    };
    TestApp t(dispatcher_options());
    TestPage page(t.router(), "phone");
    for (const auto& c : cases) {
        SCOPED_TRACE("action " + c.name);
        // Removes the entries of start-up and of the row before. The windows themselves are not
        // reset, so each row starts from the state the last one left.
        t.journal->clear();
        auto a = page.call("action", {{"name", c.name}});
        ASSERT_TRUE(a.arrived);
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        // The opacity entry comes from the focus event and not from the command, so the answer may
        // arrive before it. The journal is complete only after settling.
        t.settle();
        EXPECT_EQ(t.journal->entries(), c.journal);
    }
    // Read from the window itself: exactly one row of the table started a drag.
    EXPECT_EQ(t.window("phone")->drags, 1);
    EXPECT_TRUE(t.window("phone")->minimized);
}

TEST(Dispatcher, ActionsWithoutTheirWindows) {
    // The settings window is refused at start-up: "show" still shows the phone.
    TestApp::Options options = dispatcher_options();
    options.refuse_windows = {"settings"};
    TestApp t(std::move(options));
    // Start-up is expected to report failure here, yet the application stays usable for the calls
    // below.
    ASSERT_FALSE(*t.setup_result);
    TestPage page(t.router(), "phone");
    t.journal->clear();
    EXPECT_TRUE(page.call("action", {{"name", "show"}}).ok);
    EXPECT_TRUE(page.call("action", {{"name", "dismiss"}}).ok);
    t.settle();
    // Compared with the full table, both the hotkey entry and `settings.hide` are absent, since
    // they go with the settings window. "dismiss" therefore adds nothing, and the list is that of
    // "show" alone.
    EXPECT_EQ(t.journal->entries(), (std::vector<std::string>{"show_phone", "phone.show", "phone.set_focus",
                                                              "apply_phone_opacity force"}));

    // Without a phone window the phone actions answer null and do nothing.
    TestApp::Options bare = dispatcher_options();
    // With no window configured there is none to act on, which is the case the loop below needs.
    bare.context.config.windows.clear();
    TestApp b(std::move(bare));
    // Setup stops at the missing window, after storing Shared.
    ASSERT_TRUE(b.setup_result.has_value());
    ASSERT_FALSE(*b.setup_result);
    for (const char* name : {"hide-phone", "minimize-phone", "drag-phone", "show"}) {
        // Calls the handler directly, as there is no phone window whose page could send the
        // command. The 7 in the expected frame is the id under which this helper sends its call.
        auto r = invoke_direct(b, invoke_handler, "action", {{"name", name}});
        EXPECT_TRUE(r.handled);
        ASSERT_TRUE(r.answer_frame);
        EXPECT_EQ(*r.answer_frame, Json::parse(R"({"t":"answer","id":7,"ok":true,"value":null})")) << name;
    }
}

TEST(Dispatcher, SetInputSizeKeepsTheLastSizeWhenASideIsZero) {
    TestApp t(dispatcher_options());
    TestPage page(t.router(), "phone");
    struct Step {
        std::uint32_t width, height;
        std::optional<InputSize> after;
    };
    // The steps build on each other. A size with a zero side leaves the stored one alone: 600x0
    // after 720x1440 keeps 720x1440, and 0x600 at the start keeps nothing stored. The last step
    // sends the largest unsigned 32-bit value, which must be kept whole.
    const Step steps[] = {
        {0, 600, std::nullopt},
        {720, 1440, InputSize{720, 1440}},
        {720, 1440, InputSize{720, 1440}},
        {0, 0, InputSize{720, 1440}},
        {600, 0, InputSize{720, 1440}},
        {1080, 2400, InputSize{1080, 2400}},
        {4294967295u, 1, InputSize{4294967295u, 1}},
    };
    for (const auto& s : steps) {
        auto a = page.call("set_input_size", {{"width", s.width}, {"height", s.height}});
        // A zero side is ignored without complaint: the page gets the same null answer as for a
        // size that was stored.
        EXPECT_TRUE(a.ok && a.value.is_null()) << a.frame;
        EXPECT_EQ(t.shared().input_size.get(), s.after) << s.width << "x" << s.height;
    }
}

TEST(Dispatcher, GetPrefsAnswersTheStoredRecordAsItsFileHoldsIt) {
    // Several fields are moved away from their defaults, so an answer made from default values
    // could not pass.
    Prefs prefs = default_prefs(6);
    prefs.opacity = 73;
    prefs.pinned = false;
    prefs.bounds = Bounds{-20, 35, 400, 760};
    prefs.volume = 180;
    prefs.navigation = false;
    // The backslashes and quotes force escapes, which must look the same in the answer as in the
    // file.
    prefs.emulator.custom_kernel = "C:\\kernels\\bzImage \"x\"";
    // A shortcut absent from the file must stay absent in the answer and not be filled in again
    // from the defaults.
    prefs.shortcuts.erase(ShortcutAction::rotate);
    const std::string stored = prefs_to_json(prefs);

    TestApp::Options options = dispatcher_options();
    // The file has to be in place before the application loads its preferences, hence the hook and
    // not a write after construction.
    options.prepare_data = [&](const os::Path& root) { ASSERT_TRUE(os::write_file(root / "prefs.json", stored)); };
    TestApp t(std::move(options));
    TestPage page(t.router(), "settings");
    auto a = page.call("get_prefs");
    ASSERT_TRUE(a.ok) << a.frame;
    const std::string head = R"({"t":"answer","id":1,"ok":true,"value":)";
    ASSERT_EQ(a.frame.rfind(head, 0), 0u);
    // Cuts off the head and the closing brace of the frame, and what remains must equal the file
    // byte for byte. Comparing parsed values would miss a change in key order, spacing or escapes.
    EXPECT_EQ(a.frame.substr(head.size(), a.frame.size() - head.size() - 1), stored);
}

TEST(Dispatcher, DeclaredStateIsLookedUpBeforeAnyArgument) {
    // Setup that stores nothing: the commands that take Shared as an input
    // answer the shell's state error, whatever their arguments.
    TestApp::Options options = dispatcher_options();
    // Reports success, so start-up goes through, but `Shared` is never stored.
    options.setup = [](const shell::App&) { return Status{}; };
    TestApp t(std::move(options));
    TestPage page(t.router(), "phone");
    for (const char* command : {"get_prefs", "runtime_info", "emulator_options", "set_input_size"}) {
        // For `set_input_size` this width would be an argument error of its own. Getting the state
        // error instead shows which check comes first.
        auto a = page.call(command, {{"width", "bad"}});
        // The "s" is the name under which the message reports the state input, and it is the same
        // for all four commands.
        EXPECT_EQ(a.error(), shell::missing_state_error(command, "s").text) << command;
    }
}


// The virtualisation command through the dispatcher and the blocking pool to
// its answer. Without the Windows features the answer follows /dev/kvm on
// this host; with them it would raise the system's consent prompt, so that
// route is left to the PowerShell tests.
TEST(Dispatcher, EnableWindowsVirtualizationAnswersForThisHost) {
    const auto route = os::virtualization_route();
    if (route == os::VirtualizationRoute::windows_features) GTEST_SKIP() << "would ask for administrator rights";
    TestApp t(dispatcher_options());
    TestPage page(t.router(), "phone");
    auto a = page.call("enable_windows_virtualization");
    ASSERT_TRUE(a.arrived);
    switch (route) {
        case os::VirtualizationRoute::kvm_ready:
            EXPECT_TRUE(a.ok) << a.frame;
            EXPECT_EQ(a.value, "KVM 虚拟化加速已可用，无需再开启。请点击「重新连接」启动手机。");
            break;
        case os::VirtualizationRoute::kvm_no_access:
            EXPECT_EQ(a.error(),
                      "当前用户无权使用 /dev/kvm。请把用户加入 kvm 组（sudo usermod -aG kvm $USER），"
                      "重新登录后再打开奥凡。");
            break;
        case os::VirtualizationRoute::kvm_missing:
        case os::VirtualizationRoute::windows_features:
            EXPECT_EQ(a.error(),
                      "找不到 /dev/kvm。请在 BIOS/UEFI 设置中开启 CPU 虚拟化（Intel VT-x 或 AMD-V），"
                      "并加载 kvm_intel 或 kvm_amd 模块（sudo modprobe kvm_intel 或 sudo modprobe kvm_amd），"
                      "然后再打开奥凡。");
            break;
    }
}
