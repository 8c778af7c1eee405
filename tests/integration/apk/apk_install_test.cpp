// Dropped APKs end to end in-process: the window event of a drop, the real
// bsdtar reading zips made here, the fake tool playing adb, and the phone
// page's `install-status` events and `open_installed` answers as the page
// receives them.
#include <gtest/gtest.h>

#include "apk/apk_install.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "main/dispatcher.hpp"
#include "main/window_events.hpp"
#include "support/app_harness.hpp"
#include "support/manifest_fixture.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::TempDir;
using testing::TestApp;
using testing::TestPage;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// Tests store this as `device_serial` and expect it back after `-s` in the adb arguments. No
// device is behind it; the fake adb answers.
constexpr const char* kSerial = "emulator-5554";

// Only a finished install carries `package`. The tests compare whole payloads, so a `package`
// slipping into a begun or failed status would fail them too.
json installed(const std::string& label, const std::string& package) {
    return {{"text", "已安装 " + label}, {"package", package}};
}
json begun(const std::string& label) { return {{"text", "正在安装 " + label + "…"}}; }
json failed(const std::string& message) { return {{"text", "安装失败 · " + message}}; }

class ApkInstall : public ::testing::Test {
protected:
    // Declaration order matters: `fake` is built from `dir.path()`, and members are destroyed in
    // reverse, so the folder outlives everything that works in it.
    TempDir dir;
    FakeTools fake{dir.path()};
    std::unique_ptr<TestApp> t;
    std::unique_ptr<TestPage> page;

    void SetUp() override {
        // The fake adb goes under the same SDK root that `Shared` is given below. The empty rule
        // list is a start; a test that needs answers replaces it, which also clears the journal.
        fake.install_adb();
        fake.set_scenario({{"rules", json::array()}});
        TestApp::Options options;
        const os::Path data_root = dir.path() / "data";
        const os::Path sdk = fake.sdk_root();
        // The paths are captured by value, so the callback does not depend on locals of `SetUp`.
        options.setup = [data_root, sdk](const shell::App& app) -> Status {
            (void)os::create_dirs(data_root);
            app.manage(std::make_shared<Shared>(data_root, sdk, data_root / "avd", os::LockFile{}, default_prefs()));
            return {};
        };
        // The program's own command and window event handlers are plugged in, so drops and page
        // calls take the real route.
        options.command = invoke_handler;
        options.window_event = on_window_event;
        t = std::make_unique<TestApp>(std::move(options));
        // The label matches the window that `drop` aims at. Listening starts before a test can
        // drop anything, so no status is missed.
        page = std::make_unique<TestPage>(t->router(), "phone");
        page->listen("install-status");
    }
    void TearDown() override {
        // Installs run in the background and use the app's state, so they are waited for before
        // the app goes. The page was made from the app's router and therefore goes before it.
        drop_installs().join();
        page.reset();
        t.reset();
    }

    Shared& shared() { return t->shared(); }

    // A zip made by bsdtar holding the manifest (none: an other file only).
    os::Path make_apk(const std::string& name, std::optional<std::string> manifest) {
        // All calls share one staging folder, so it is emptied first and holds only this call's
        // member.
        const os::Path staging = dir.path() / "staging";
        (void)os::remove_tree(staging);
        // EXPECT rather than ASSERT here and below: a GoogleTest ASSERT returns without a value,
        // which a function returning a path cannot do.
        EXPECT_TRUE(os::create_dirs(staging));
        const std::string member = manifest ? "AndroidManifest.xml" : "classes.dex";
        EXPECT_TRUE(os::write_file(staging / member, manifest.value_or("dex\n")));
        const os::Path apk = dir.path() / "drops" / os::path_from_utf8(name);
        (void)os::create_dirs(apk.parent_path());
        os::ProcessSpec zip;
        zip.program = *os::system_tool("bsdtar");
        // `-C` makes bsdtar store the member under its bare name, at the root of the zip. The
        // archive is named by its full path, so a file name such as "-r 第一 app.apk" never begins
        // an argument, and blanks or quotes need no escaping.
        zip.args = {"--format", "zip", "-cf", os::path_text(apk), "-C", os::path_text(staging), member};
        auto ran = os::run_captured(zip);
        EXPECT_TRUE(ran && ran->status.success()) << name;
        return apk;
    }
    os::Path make_file(const std::string& name, std::string_view text) {
        const os::Path path = dir.path() / "drops" / os::path_from_utf8(name);
        (void)os::create_dirs(path.parent_path());
        EXPECT_TRUE(os::write_file(path, text));
        return path;
    }

    void drop(const std::vector<os::Path>& paths, shell::DragDropKind kind = shell::DragDropKind::drop) {
        shell::DragDropEvent event;
        event.kind = kind;
        for (const auto& p : paths) event.paths.push_back(os::path_text(p));
        t->headless().simulate_drag_drop("phone", event);
    }

    // The next `count` install-status payloads.
    std::vector<json> statuses(std::size_t count) {
        std::vector<json> out;
        while (out.size() < count) {
            // The 10 s limit holds for each event, not for the whole list. On a timeout the list
            // comes back short, so the caller's comparison fails instead of the test hanging.
            auto e = page->next_event(10s);
            if (!e) break;
            EXPECT_EQ(e->first, "install-status");
            out.push_back(e->second);
        }
        return out;
    }

    // Polls until the fake has seen `count` adb calls.
    bool wait_adb_calls(std::size_t count) {
        // More calls than asked for also satisfy the wait; tests that need the exact number check
        // the journal afterwards.
        return orvane::testing::wait_until([&] { return fake.calls("adb").size() >= count; }, 20s, 5ms);
    }

    // `answer` brings what the fake prints, its exit code and its delay; the role and arguments to
    // match are added here. The serial is a wildcard, so only the path pattern tells files apart.
    static json install_rule(const std::string& path_pattern, json answer) {
        answer["role"] = "adb";
        answer["args"] = {"-s", "*", "install", "-r", path_pattern};
        return answer;
    }
};

TEST_F(ApkInstall, ThreeFilesInTurnUnderTheDeviceLock) {
    using testing::manifest_with_package;
    // Names a shell or an option parser would misread: a leading dash,
    // blanks, quotes, shell syntax, non-ASCII.
    const std::vector<std::string> names = {"-r 第一 app.apk", "it's \"two\".APK", "three; $(touch pwned) `x`.apk"};
    const std::vector<os::Path> paths = {make_apk(names[0], manifest_with_package("com.example.first")),
                                         make_apk(names[1], manifest_with_package("com.example.second", true)),
                                         make_apk(names[2], manifest_with_package("com.example.third"))};
    // Each install takes a while, so the test can look at the lock meanwhile.
    fake.set_scenario({{"rules",
                        {install_rule("*two*", {{"delay_ms", 600},
                                                {"stdout", "Performing Streamed Install\n"},
                                                {"stderr", "adb: failed to install: Failure [INSTALL_FAILED_OLDER_SDK]\n"},
                                                {"exit", 1}}),
                         install_rule("*", {{"delay_ms", 600}, {"stdout", "Performing Streamed Install\r\nSuccess\r\n"}})}}});
    // Without a serial each file would be answered with the text asking to wait for the phone, as
    // `NoPhoneComesFirst` shows.
    shared().device_serial.set(std::string(kSerial));

    drop(paths);
    // The value expected while install k + 1 runs: none during the first, the first package during
    // the second, and still the first during the third, because the second install failed and must
    // not replace it.
    const std::vector<std::optional<std::string>> last_during = {std::nullopt, "com.example.first", "com.example.first"};
    for (std::size_t k = 0; k < 3; ++k) {
        // The call shows up in the journal while the fake is still in its 600 ms delay, which
        // leaves time to look at the lock and the last package in mid-install.
        ASSERT_TRUE(wait_adb_calls(k + 1)) << "install " << k + 1;
        EXPECT_FALSE(shared().device_lock.try_lock()) << "device_lock free during install " << k + 1;
        EXPECT_EQ(shared().last_installed_package.get(), last_during[k]) << "during install " << k + 1;
    }
    // Two events per file, in drop order, and the failure in the middle does not stop the third.
    // The failed text is stdout and stderr, trimmed and joined by a blank. The CRLF endings of the
    // other answers must not hide their "Success" line.
    EXPECT_EQ(statuses(6), (std::vector<json>{
                               begun(names[0]), installed(names[0], "com.example.first"),
                               begun(names[1]),
                               failed("Performing Streamed Install adb: failed to install: Failure [INSTALL_FAILED_OLDER_SDK]"),
                               begun(names[2]), installed(names[2], "com.example.third")}));
    // The last status may reach the page before the worker has let go of the lock, so join before
    // testing that it is free.
    drop_installs().join();
    EXPECT_TRUE(shared().device_lock.try_lock());
    shared().device_lock.unlock();
    EXPECT_EQ(shared().last_installed_package.get(), "com.example.third");

    std::vector<Args> expected;
    // Each path must arrive as one unchanged argument. Comparing the whole journal also rules out
    // extra adb calls.
    for (const auto& p : paths) expected.push_back({"-s", kSerial, "install", "-r", os::path_text(p)});
    EXPECT_EQ(fake.calls("adb"), expected);
    // Had a shell expanded the third name, `touch` would have left this file in its working
    // folder; both likely folders are checked.
    EXPECT_FALSE(os::exists(dir.path() / "drops" / "pwned"));
    EXPECT_FALSE(os::exists("pwned"));
}

// An install that takes the device longer than a quick adb query may (25 s)
// still completes: the page learns that it is installed and may open it.
TEST_F(ApkInstall, AnInstallSlowerThanAQuickQueryCompletes) {
    using testing::manifest_with_package;
    const os::Path apk = make_apk("big.apk", manifest_with_package("com.example.big"));
    // 27 s lies just past the 25 s allowed to a quick query, so an install run under that limit
    // would be cut off here.
    fake.set_scenario({{"rules", {install_rule("*", {{"delay_ms", 27000}, {"stdout", "Performing Streamed Install\nSuccess\n"}})}}});
    shared().device_serial.set(std::string(kSerial));
    drop({apk});
    EXPECT_EQ(statuses(1), std::vector<json>{begun("big.apk")});
    // Waited for directly, since `statuses` gives up on an event after 10 s, well before the fake
    // answers.
    auto done = page->next_event(60s);
    ASSERT_TRUE(done) << "no answer within the install's own limit";
    EXPECT_EQ(done->second, installed("big.apk", "com.example.big"));
    drop_installs().join();
}

TEST_F(ApkInstall, EachFileFailsOnItsOwn) {
    using testing::manifest_with_package;
    // A folder with the right extension: the name alone must not be enough to pass.
    const os::Path folder = dir.path() / "drops" / "folder.apk";
    ASSERT_TRUE(os::create_dirs(folder));
    const std::vector<os::Path> paths = {
        make_file("notes.txt", "not an apk"),
        make_apk("GAME.APK", manifest_with_package("com.example.game")),
        make_apk(".apk", manifest_with_package("com.example.hidden")),
        folder,
        dir.path() / "drops" / "missing.apk",
        make_file("broken.apk", "PK but not really"),
        make_apk("nomanifest.apk", std::nullopt),
        make_apk("hyphen.apk", manifest_with_package("com.ex-ample")),
        make_apk("nodot.apk", manifest_with_package("nodot")),
        make_apk("quiet.apk", manifest_with_package("com.example.quiet")),
    };
    // Neither rule sets an exit code, so the output alone separates the two: a line that is
    // exactly "Success" counts, while "Success: not quite" does not.
    fake.set_scenario({{"rules",
                        {install_rule("*quiet.apk", {{"stdout", "Performing Streamed Install\nSuccess: not quite\n"}}),
                         install_rule("*GAME.APK", {{"stdout", "Success\n"}})}}});
    shared().device_serial.set(std::string(kSerial));
    drop(paths);

    const std::string no_apk = "请选择单个 .apk 安装包。";
    const std::string no_package(kNoPackageText);
    std::vector<json> expected;
    // Every file owes the page two events, so the ten paths make twenty.
    auto expect = [&](const std::string& label, json result) {
        expected.push_back(begun(label));
        expected.push_back(std::move(result));
    };
    expect("notes.txt", failed(no_apk));
    // The second file installs although the first was refused, and the upper-case extension is
    // accepted.
    expect("GAME.APK", installed("GAME.APK", "com.example.game"));
    expect(".apk", failed(no_apk));
    expect("folder.apk", failed(no_apk));
    expect("missing.apk", failed(no_apk));
    expect("broken.apk", failed(no_package));
    expect("nomanifest.apk", failed(no_package));
    // This manifest and the next can be read, but their package names break the rule: one has a
    // hyphen, the other no dot.
    expect("hyphen.apk", failed(no_package));
    expect("nodot.apk", failed(no_package));
    // A line break inside stdout is kept; only the ends are trimmed.
    expect("quiet.apk", failed("Performing Streamed Install\nSuccess: not quite"));
    EXPECT_EQ(statuses(expected.size()), expected);
    drop_installs().join();
    // Only the two readable APKs reached adb; the failed one left the last
    // install as it was.
    EXPECT_EQ(fake.calls("adb").size(), 2u);
    EXPECT_EQ(shared().last_installed_package.get(), "com.example.game");
}

TEST_F(ApkInstall, NoPhoneComesFirst) {
    const auto apk = make_apk("good.apk", testing::manifest_with_package("com.example.good"));
    drop({make_file("notes.txt", "text"), apk});
    const std::string wait_text = "请等手机启动后再拖入 APK。";
    // notes.txt gets the waiting text, not the one about choosing an APK, so the phone is checked
    // before the file.
    EXPECT_EQ(statuses(4), (std::vector<json>{begun("notes.txt"), failed(wait_text), begun("good.apk"), failed(wait_text)}));
    drop_installs().join();
    EXPECT_TRUE(fake.calls("adb").empty());
}

TEST_F(ApkInstall, OnlyFinishedDropsOnThePhoneInstall) {
    const auto apk = make_apk("good.apk", testing::manifest_with_package("com.example.good"));
    // Serial and rule are in place, so an install started by mistake would succeed and show up in
    // both the events and the journal.
    fake.set_scenario({{"rules", {install_rule("*", {{"stdout", "Success\n"}})}}});
    shared().device_serial.set(std::string(kSerial));
    drop({apk}, shell::DragDropKind::enter);
    drop({apk}, shell::DragDropKind::over);
    drop({apk}, shell::DragDropKind::leave);
    shell::DragDropEvent on_settings;
    on_settings.paths = {os::path_text(apk)};
    t->headless().simulate_drag_drop("settings", on_settings);
    t->settle();
    drop_installs().join();
    // Absence cannot be polled for. Once the app has settled and installs are joined, a short wait
    // is enough to catch a stray status.
    EXPECT_EQ(page->next_event(300ms), std::nullopt);

    // While quitting, a drop installs nothing (the quit waits for device_lock).
    shared().quitting_flag = true;
    drop({apk});
    t->settle();
    drop_installs().join();
    EXPECT_EQ(page->next_event(300ms), std::nullopt);
    EXPECT_TRUE(fake.calls("adb").empty());
}

TEST_F(ApkInstall, ManifestReadIsBounded) {
    // A decompression bomb: 64 MiB of zeros squeezed into a small zip. The
    // read stops at the output cap instead of filling memory.
    const os::Path staging = dir.path() / "bomb";
    ASSERT_TRUE(os::create_dirs(staging));
    ASSERT_TRUE(os::write_file(staging / "AndroidManifest.xml", std::string(std::size_t{64} << 20, '\0')));
    const os::Path bomb = dir.path() / "bomb.apk";
    os::ProcessSpec zip;
    zip.program = *os::system_tool("bsdtar");
    zip.args = {"--format", "zip", "-cf", os::path_text(bomb), "-C", os::path_text(staging), "AndroidManifest.xml"};
    ASSERT_TRUE(os::run_captured(zip));
    ASSERT_TRUE(os::remove_tree(staging));
    // 64 MiB of zeros must end up below 1 MiB, which proves that the zip really is compressed and
    // that its size on disk gives no hint of what it unpacks to.
    ASSERT_LT(os::file_attributes(bomb)->size, std::uint64_t{1} << 20);
    EXPECT_EQ(read_apk_package(bomb).error(), kNoPackageText);

    // The tool that cannot run gives the system's text.
    auto missing = read_apk_package_with(dir.path() / "no-such-tar", bomb);
    ASSERT_FALSE(missing);
    // Error 2 means "file not found" on both Linux and Windows.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    // The counterpart to the failures above: the same reader succeeds on an ordinary APK.
    EXPECT_EQ(*read_apk_package(make_apk("ok.apk", testing::manifest_with_package("com.example.ok", true))),
              "com.example.ok");
}

TEST_F(ApkInstall, OpenInstalledStartsOnlyTheLastInstall) {
    const Args monkey_prefix = {"-s", kSerial, "shell", "monkey", "-p"};
    // Builds the full argument list, used both for the fake's rules and for the expected journal,
    // so a rule matches only the exact command.
    auto monkey = [&](const std::string& package) {
        Args a = monkey_prefix;
        for (auto s : {package.c_str(), "-c", "android.intent.category.LAUNCHER", "1"}) a.push_back(s);
        return a;
    };
    auto rule = [&](const std::string& package, json answer) {
        answer["role"] = "adb";
        answer["args"] = monkey(package);
        return answer;
    };
    // The first two answers differ only in their text, so "No activities found" must be recognised
    // in stdout. The third fails by exit code, and its stderr becomes the message.
    fake.set_scenario({{"rules",
                        {rule("com.example.app", {{"stdout", "Events injected: 1\n## Network stats: elapsed time=12ms\n"}}),
                         rule("com.example.nolaunch", {{"stdout", "** No activities found to run, monkey aborted.\n"}}),
                         rule("com.example.offline", {{"stderr", "error: device offline\n"}, {"exit", 1}})}}});
    const std::string pick_last = "请选择最近安装的应用。";
    auto open = [&](const std::string& package) { return page->call("open_installed", {{"package", package}}); };

    // No serial is set either, yet the answer concerns the app: the last install is checked before
    // the connection.
    EXPECT_EQ(open("com.example.app").error(), pick_last);  // nothing installed yet
    shared().last_installed_package.set(std::string("com.example.app"));
    EXPECT_EQ(open("com.example.app").error(), "手机尚未连接");
    shared().device_serial.set(std::string(kSerial));
    EXPECT_EQ(open("com.example.other").error(), pick_last);
    // A mere prefix of the stored name, so the comparison must cover the whole name.
    EXPECT_EQ(open("com.example.ap").error(), pick_last);
    auto ok = open("com.example.app");
    EXPECT_TRUE(ok.ok) << ok.error();
    EXPECT_TRUE(ok.value.is_null());

    shared().last_installed_package.set(std::string("com.example.nolaunch"));
    EXPECT_EQ(open("com.example.nolaunch").error(), "此 APK 没有可打开的主界面。");
    shared().last_installed_package.set(std::string("com.example.offline"));
    EXPECT_EQ(open("com.example.offline").error(), "error: device offline");

    // A name that breaks the package rule never reaches adb, even when stored.
    shared().last_installed_package.set(std::string("com.x; reboot"));
    // Stored and requested names are equal here, so only the package rule can refuse the call.
    EXPECT_EQ(open("com.x; reboot").error(), pick_last);
    auto no_arg = page->call("open_installed", json::object());
    EXPECT_FALSE(no_arg.ok);
    EXPECT_NE(no_arg.error().find("package"), std::string::npos) << no_arg.error();

    // One entry for each call that passed the checks; the refused ones left no trace in the
    // journal.
    EXPECT_EQ(fake.calls("adb"),
              (std::vector<Args>{monkey("com.example.app"), monkey("com.example.nolaunch"), monkey("com.example.offline")}));
}

}  // namespace
}  // namespace orvane
