// Quitting during each phase of a phone session started through the real
// `start` command: the download, the boot wait, the device set-up and the
// display, and the same phases with a tool that hangs (with a child of its
// own) where the quit comes: curl, the unpack tool, adb in each adb step, and
// the install of a dropped APK. Within the 30 s the design promises, the
// program's loop must end, the session must return, and no tool, emulator or
// adb process may be left running: the quit ends a hanging tool, it does not
// wait it out.
#include <gtest/gtest.h>

#include "android/sdk_download.hpp"
#include "apk/apk_install.hpp"
#include "integration/session/session_app.hpp"
#include "main/quit.hpp"
#include "support/manifest_fixture.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using namespace testing;
using namespace std::chrono_literals;

bool adb_called(SessionApp& s, const std::vector<std::string>& args) {
    auto calls = device_calls(s.fake.calls("adb"));
    return std::find(calls.begin(), calls.end(), args) != calls.end();
}

// How the phase's SDK download runs.
enum class Download {
    until_quit,  // a stand-in that returns once the program quits
    real,        // the program's own, with the fake tool as curl, sha1sum and tar
};

struct Phase {
    const char* name;
    bool sdk_ready;
    json scenario;
    std::function<bool(SessionApp&)> reached;
    Download download = Download::until_quit;
    bool drop_apk = false;  // once the display runs, drop an APK on the phone
};

class QuitDuring : public ::testing::TestWithParam<int> {};

// A tool that hangs with a child of its own; `wedged` holds that child's port
// once it runs.
json hangs(json rule) {
    rule["helper"] = "wedged";
    rule["delay_ms"] = 600000;
    return rule;
}
bool wedged(SessionApp& s) { return s.fake.var("wedged").has_value(); }

// The component the real download fetches: 9 bytes, whatever the hasher says.
constexpr const char* kZipBytes = "zip bytes";
constexpr const char* kZipSha1 = "0123456789abcdef0123456789abcdef01234567";

std::vector<Phase> phases() {
    return {
        {"download", false, scenario_with({}),
         [](SessionApp& s) {
             std::lock_guard lock(s.log.mutex);
             return s.log.prepares > 0;
         }},
        {"boot wait", true, scenario_with({}, {{"emulator", {{"boot_ms", 3600000}}}}),
         [](SessionApp& s) { return adb_called(s, {"shell", "getprop", "sys.boot_completed"}); }},
        {"device set-up", true,
         scenario_with({adb_rule({"shell", "settings", "get", "system", "system_locales"}, {{"stdout", "zh-TW\n"}}),
                        adb_rule({"reboot"}, {{"stdout", ""}}),
                        adb_rule({"shell", "cat", "/proc/sys/kernel/random/boot_id"}, {{"stdout", "same\n"}})},
                       {{"emulator", json::object()}}),
         [](SessionApp& s) { return adb_called(s, {"reboot"}); }},
        {"display", true, scenario_with({}, {{"emulator", json::object()}}),
         [](SessionApp& s) { return s.shared().stream_socket.lock()->has_value(); }},
        // A tool hangs where the quit comes.
        {"download, curl hangs", false, scenario_with({hangs({{"role", "curl"}})}), wedged, Download::real},
        {"unpack, tar hangs", false,
         scenario_with({{{"role", "curl"}, {"write", {{{"path", "{after:-o}"}, {"text", kZipBytes}}}}},
                        {{"role", "sha1sum"}, {"stdout", std::string(kZipSha1) + "  {arg:0}\n"}},
                        hangs({{"role", "tar"}})}),
         wedged, Download::real},
        {"looking for a running emulator, adb devices hangs", true,
         scenario_with({hangs({{"role", "adb"}, {"args", {"devices"}}, {"call", 1}})}, {{"emulator", json::object()}}),
         wedged},
        {"boot wait, adb getprop hangs", true,
         scenario_with({hangs(adb_rule({"shell", "getprop", "sys.boot_completed"}, json::object()))},
                       {{"emulator", {{"boot_ms", 3600000}}}}),
         wedged},
        {"device set-up, adb settings hangs", true,
         scenario_with({hangs(adb_rule({"shell", "settings", "get", "system", "system_locales"}, json::object()))},
                       {{"emulator", json::object()}}),
         wedged},
        {"home-screen app install, adb install hangs", true,
         scenario_with({adb_rule({"shell", "dumpsys", "package", "app.orvane.home"}, {{"stdout", "    versionCode=2\n"}}),
                        hangs(adb_rule({"install", "-r", "*"}, json::object()))},
                       {{"emulator", json::object()}}),
         wedged},
        {"APK install, adb install hangs", true,
         scenario_with({hangs(adb_rule({"install", "-r", "*"}, json::object()))}, {{"emulator", json::object()}}),
         wedged, Download::until_quit, true},
    };
}

// The program's preparation with the fake tool as its host tools and one
// small component; the official source is a port nobody listens on (the fake
// curl answers by its rules).
Status prepare_with_fake_tools(SessionApp& s, const shell::App& app, const os::Path& sdk_root) {
    DownloadEnv env = app_download_env(app);
    const os::Path bin = s.dir.path() / "bin";
    env.tools = {s.fake.install(bin, "curl"), s.fake.install(bin, "sha1sum"), s.fake.install(bin, "tar")};
    env.official_base = "http://127.0.0.1:9/files/";
    env.mirror_base = "http://127.0.0.1:9/mirror/";
    Archive component{env.official_base + "tools.zip", kZipSha1, std::string(kZipBytes).size(), "platform-tools",
                      "Platform-Tools", "platform-tools/NOTICE.txt"};
    return prepare_components(env, sdk_root, {component}, [] { return false; });
}

// A dropped APK whose manifest names a package.
os::Path make_apk(SessionApp& s) {
    const os::Path staging = s.dir.path() / "apk";
    EXPECT_TRUE(os::create_dirs(staging));
    EXPECT_TRUE(os::write_file(staging / "AndroidManifest.xml", manifest_with_package("com.example.game")));
    const os::Path apk = s.dir.path() / "game.apk";
    os::ProcessSpec zip;
    zip.program = *os::system_tool("bsdtar");
    zip.args = {"--format", "zip", "-cf", os::path_text(apk), "-C", os::path_text(staging), "AndroidManifest.xml"};
    auto ran = os::run_captured(zip);
    EXPECT_TRUE(ran && ran->status.success());
    return apk;
}

TEST_P(QuitDuring, EndsWithin30SecondsAndLeavesNoChild) {
    const Phase phase = phases()[GetParam()];
    SCOPED_TRACE(phase.name);
    SessionAppOptions o;
    o.sdk_ready = phase.sdk_ready;
    o.adjust = [&phase](SessionServices& svc, SessionApp& s) {
        if (phase.download == Download::real) {
            svc.prepare_sdk = [&s](const shell::App& app, const os::Path& sdk_root, AndroidImage) -> Status {
                {
                    std::lock_guard lock(s.log.mutex);
                    ++s.log.prepares;
                }
                return prepare_with_fake_tools(s, app, sdk_root);
            };
            return;
        }
        // A download that runs until the program quits, as the real one does.
        svc.prepare_sdk = [&s](const shell::App& app, const os::Path&, AndroidImage) -> Status {
            {
                std::lock_guard lock(s.log.mutex);
                ++s.log.prepares;
            }
            Shared& shared = managed_state(app);
            EXPECT_TRUE(wait_until([&] { return shared.quitting(); }));
            return err("已退出");
        };
    };
    SessionApp s(o);
    s.fake.set_scenario(phase.scenario);
    TestPage page(s.test().router(), "phone");
    auto id = page.send("start", {{"prepare", true}, {"video", "__CHANNEL__:1"}, {"audio", "__CHANNEL__:2"}});
    if (phase.drop_apk) {
        ASSERT_TRUE(wait_until([&] { return s.shared().stream_socket.lock()->has_value(); }))
            << "the session never reached the display";
        ASSERT_TRUE(start_drop_install(s.app(), {os::path_text(make_apk(s))}));
    }
    ASSERT_TRUE(wait_until([&] { return phase.reached(s); })) << "the session never reached " << phase.name;

    if (phase.sdk_ready) {
        EXPECT_FALSE(processes_left(s.dir.path()).empty()) << "the emulator should be running";
    }

    // Everything below must hold within 30 s of the quit.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto left = [&] {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    auto app = s.app();
    app.post([app] { quit_app(app); });
    auto code = s.test().wait_loop_end(left());
    ASSERT_TRUE(code) << "the program did not end within 30 s";
    EXPECT_EQ(*code, 0);

    // The session's call has returned (its answer cannot reach a page once
    // the loop is gone): start_blocking leaves the state idle as it returns.
    (void)id;
    EXPECT_TRUE(wait_until([&] { return s.shared().phone_state.get() == PhoneState::idle; }, left()))
        << "the session did not return within 30 s of the quit";
    EXPECT_TRUE(wait_until([&] { return processes_left(s.dir.path()).empty(); }, left()))
        << processes_left(s.dir.path()).size() << " fake processes left 30 s after the quit";
    if (phase.drop_apk) drop_installs().join();
}

INSTANTIATE_TEST_SUITE_P(Phases, QuitDuring, ::testing::Range(0, static_cast<int>(phases().size())));

}  // namespace
}  // namespace orvane
