// Device set-up and the home-screen app against the fake tool playing adb:
// the locale with its reboot wait (on a clock that only moves when the code
// sleeps), Wi-Fi, location, volume, and the home app's install and role.
#include <gtest/gtest.h>

#include <algorithm>

#include "android/device_setup.hpp"
#include "android/home_app_package.hpp"
#include "android/home_launcher.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "integration/session/session_support.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::adb_rule;
using testing::device_calls;
using testing::FakeClock;
using testing::scenario_with;
using Args = std::vector<std::string>;

constexpr const char* kSerial = "emulator-5554";

// gtest builds a new fixture for each TEST_F, but the rows of one test share its clock, stages and
// warnings, so loops clear the lists they check. The call log is different: the per-row counts
// below hold only because set_scenario starts an empty one.
class DeviceSteps : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Members are initialised in declaration order, so dir has to stay above this line, which
    // already uses its path.
    testing::FakeTools fake{dir.path()};
    FakeClock clock;
    std::atomic<bool> quitting{false};
    std::vector<std::string> stages, warnings;
    DeviceEnv env;

    // env keeps a pointer to quitting and callbacks that capture this, so a test can change the
    // flag or read the lists while or after the set-up runs. The data folder is created here
    // because the home app's package is written into it.
    void SetUp() override {
        fake.install_adb();
        ASSERT_TRUE(os::create_dirs(dir.path() / "data"));
        env.sdk_root = fake.sdk_root();
        env.data_root = dir.path() / "data";
        env.quitting = &quitting;
        // The text arrives as a view, which need not outlive the call, so a string copy is stored.
        env.stage = [this](std::string_view t) { stages.emplace_back(t); };
        env.warn = [this](std::string_view t) { warnings.emplace_back(t); };
        env.clock = clock.clock();
    }

    // Every use builds a fresh vector. Keep one copy in a local before taking iterators, since
    // begin() and end() from two uses would belong to different vectors.
    std::vector<Args> calls() { return device_calls(fake.calls("adb")); }
    int count(const Args& args) {
        auto c = calls();
        return static_cast<int>(std::count(c.begin(), c.end(), args));
    }
    bool called(const Args& args) { return count(args) > 0; }
    // Position of the first call with these arguments; -1 when none.
    long index_of(const Args& args) {
        auto c = calls();
        auto it = std::find(c.begin(), c.end(), args);
        return it == c.end() ? -1 : static_cast<long>(it - c.begin());
    }
};

const Args kLocaleGet = {"shell", "settings", "get", "system", "system_locales"};
const Args kLocalePut = {"shell", "settings", "put", "system", "system_locales", "zh-CN"};
const Args kReboot = {"reboot"};
const Args kBootId = {"shell", "cat", "/proc/sys/kernel/random/boot_id"};
const Args kBooted = {"shell", "getprop", "sys.boot_completed"};
const Args kWifiOn = {"shell", "cmd", "wifi", "set-wifi-enabled", "enabled"};
const Args kWifiConnect = {"shell", "cmd", "wifi", "connect-network", "AndroidWifi", "open"};

// A device that reboots: its boot id changes once `reboot` ran.
std::vector<json> rebooting_device(const char* locale) {
    // Tests replace entries by position: 0 is the locale query, 2 the boot id before the reboot, 3
    // the one after it, and the last the boot_completed answer. An earlier matching rule wins. The
    // reboot rule sets a variable that the two boot id rules test, with an empty value standing
    // for not yet set.
    return {adb_rule(kLocaleGet, {{"stdout", locale}}),
            adb_rule(kReboot, {{"set", {{"rebooted", "1"}}}}),
            adb_rule(kBootId, {{"when", {{"rebooted", ""}}}, {"stdout", "id-1\n"}}),
            adb_rule(kBootId, {{"when", {{"rebooted", "1"}}}, {"stdout", "id-2\n"}}),
            adb_rule(kBooted, {{"stdout", "1\n"}})};
}

// Only the first locale in the list counts, so "en-US,zh-CN" is still changed. Plain Chinese and
// the CN forms are left alone, in hyphen or underscore spelling, while TW and HK are changed. An
// empty answer or a failed query also leads to the change.
TEST_F(DeviceSteps, LocaleTable) {
    struct Row {
        json locale_answer;  // the query's rule answer
        bool changed;
    } rows[] = {
        {{{"stdout", "zh-Hans-CN,en-US\n"}}, false},
        {{{"stdout", "zh_CN\n"}}, false},
        {{{"stdout", "zh\n"}}, false},
        {{{"stdout", "zh-TW\n"}}, true},
        {{{"stdout", "zh-HK\n"}}, true},
        {{{"stdout", "en-US,zh-CN\n"}}, true},
        {{{"stdout", ""}}, true},
        {{{"stderr", "error: closed"}, {"exit", 1}}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.locale_answer.dump());
        stages.clear();
        warnings.clear();
        // The locale passed here is a placeholder, as rule 0 is replaced on the next line by the
        // row's whole answer, which may include an exit code.
        auto rules = rebooting_device("");
        rules[0] = adb_rule(kLocaleGet, r.locale_answer);
        fake.set_scenario(scenario_with(rules));
        ASSERT_TRUE(device_setup(env, kSerial));
        EXPECT_EQ(called(kLocalePut), r.changed);
        EXPECT_EQ(called(kReboot), r.changed);
        EXPECT_EQ(called({"shell", "setprop", "persist.sys.locale", "zh-CN"}), r.changed);
        EXPECT_EQ(stages, r.changed ? std::vector<std::string>{"正在设置中文系统语言…"} : std::vector<std::string>{});
        // The streamed text is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        if (r.changed) {
            // The old boot id is read before the change; the wait ends on the new one and boot_completed.
            EXPECT_LT(index_of(kBootId), index_of(kLocalePut));
            // boot_completed may be asked only after the reboot command. Before it, the old system
            // would answer 1 and end the wait too early.
            EXPECT_LT(index_of(kReboot), index_of(kBooted));
        }
        EXPECT_TRUE(called(kWifiOn));  // the next step runs
    }
}

// The answer is trimmed and then compared as a whole: " 1 \n" passes, while "10", "01" and "1.0"
// do not, which rules out a prefix match or a numeric reading.
TEST_F(DeviceSteps, OnlyAOneAnswerEndsTheRebootWait) {
    // Two answers of each kind, then "1": the wait must ask three times.
    for (const char* answer : {"0\n", "\n", "true\n", "10\n", "01\n", "1.0\n"}) {
        SCOPED_TRACE(json(answer).dump());
        auto rules = rebooting_device("en-US\n");
        // After two matches this rule is used up and the query falls through to the rule appended
        // next. Swapping the two would give the valid answer first.
        rules.back() = adb_rule(kBooted, {{"times", 2}, {"stdout", answer}});
        rules.push_back(adb_rule(kBooted, {{"stdout", " 1 \n"}}));
        fake.set_scenario(scenario_with(rules));
        warnings.clear();
        ASSERT_TRUE(device_setup(env, kSerial));
        EXPECT_EQ(count(kBooted), 3);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}

// When the old boot id can't be read there is nothing to compare a new one with. The wait then
// accepts whatever id it reads, but only once enough time has passed for the old system to have
// gone down.
TEST_F(DeviceSteps, UnknownBootIdCountsFromFiveSecondsAfterTheReboot) {
    auto rules = rebooting_device("en-US\n");
    rules[2] = adb_rule(kBootId, {{"when", {{"rebooted", ""}}}, {"stderr", "error"}, {"exit", 1}});
    fake.set_scenario(scenario_with(rules));
    ASSERT_TRUE(device_setup(env, kSerial));
    auto c = calls();
    // Counting starts at the reboot call, so the failed read of the boot id before it is not
    // included.
    auto reboot = std::find(c.begin(), c.end(), kReboot);
    ASSERT_NE(reboot, c.end());
    // Passes at 0, 0.85, ... 4.25 s read the id without using it; 5.1 s is the first to count.
    EXPECT_EQ(std::count(reboot, c.end(), kBootId), 7);
    // Passes that don't count skip this query. Only the seventh, at 6 x 0.85 = 5.1 s, gets this
    // far, and its answer of 1 ends the wait.
    EXPECT_EQ(std::count(reboot, c.end(), kBooted), 1);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(DeviceSteps, DeviceThatNeverRebootsTimesOutAfter180Seconds) {
    auto rules = rebooting_device("zh-TW\n");
    // Without a condition this rule gives the old id after the reboot too, so the device looks as
    // if it had never gone down.
    rules[3] = adb_rule(kBootId, {{"stdout", "id-1\n"}});
    fake.set_scenario(scenario_with(rules));
    ASSERT_TRUE(device_setup(env, kSerial));
    EXPECT_EQ(warnings, std::vector<std::string>{"无法设置 Android 中文系统语言：等待 Android 应用中文语言超时。"});
    EXPECT_GE(clock.ms(), 180000);
    // The limit is checked once per pass, so the end overshoots by less than one pass: 211 x 0.85
    // s is 179.35 s, still inside, and the next pass is at 180.2 s.
    EXPECT_LT(clock.ms(), 181000);
    // An unchanged boot id keeps the wait from asking about boot_completed at all.
    EXPECT_FALSE(called(kBooted));
    EXPECT_TRUE(called(kWifiOn));
}

TEST_F(DeviceSteps, FailedPutOrRebootWarnsWithoutWaiting) {
    for (const Args& failing : {kLocalePut, kReboot}) {
        warnings.clear();
        auto rules = rebooting_device("en-US\n");
        // Inserted at the front so that it wins over the successful reboot rule already in the
        // list.
        rules.insert(rules.begin(), adb_rule(failing, {{"stderr", "error: device offline"}, {"exit", 1}}));
        fake.set_scenario(scenario_with(rules));
        ASSERT_TRUE(device_setup(env, kSerial));
        EXPECT_EQ(warnings, std::vector<std::string>{"无法设置 Android 中文系统语言：error: device offline"});
        // The clock is shared by both rounds, so zero also shows that the Wi-Fi, location and
        // volume steps do not sleep.
        EXPECT_EQ(clock.sleeps(), 0);
        EXPECT_TRUE(called(kWifiOn));
    }
}

TEST_F(DeviceSteps, QuitDuringTheRebootWaitEndsTheSetUp) {
    auto rules = rebooting_device("zh-TW\n");
    rules[3] = adb_rule(kBootId, {{"stdout", "id-1\n"}});
    fake.set_scenario(scenario_with(rules));
    // The flag flips inside the third sleep, so the wait has to notice it by itself. Unlike a
    // failed step, which becomes a warning and lets set-up go on, a quit is returned as an error
    // and the remaining steps are skipped.
    clock.on_sleep([this](int n) {
        if (n == 3) quitting = true;
    });
    auto r = device_setup(env, kSerial);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "已退出");
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(called(kWifiOn));
}

// If enabling Wi-Fi fails, the step ends there with a warning and no connect-network call. A
// failed connect reports stdout and stderr joined by a space, hence "out refused".
TEST_F(DeviceSteps, WifiTable) {
    struct Row {
        std::vector<json> rules;
        bool connect;
        const char* warning;  // null: none
    } rows[] = {
        {{}, false, nullptr},
        {{adb_rule({"shell", "cmd", "wifi", "status"}, {{"stdout", "Wifi is enabled\n  Wifi is connected to \"AndroidWifi\"\n"}})},
         true, nullptr},
        {{adb_rule({"shell", "cmd", "wifi", "status"}, {{"stdout", "Wifi is disconnected\r\n"}}),
          adb_rule(kWifiConnect, {{"stdout", "out"}, {"stderr", "refused"}, {"exit", 2}})},
         true, "无法开启 Android Wi-Fi：out refused"},
        {{adb_rule(kWifiOn, {{"stderr", "no wifi"}, {"exit", 1}})}, false, "无法开启 Android Wi-Fi：no wifi"},
    };
    for (const auto& r : rows) {
        warnings.clear();
        fake.set_scenario(scenario_with(r.rules));
        ASSERT_TRUE(device_setup(env, kSerial));
        EXPECT_EQ(called(kWifiConnect), r.connect);
        EXPECT_EQ(warnings, r.warning ? std::vector<std::string>{r.warning} : std::vector<std::string>{});
    }
}

TEST_F(DeviceSteps, LocationNearShanghaiDiffersFromRunToRun) {
    // Collects one fix per run. The size check of 2 would see 3 if the first run's calls were
    // still in the log during the second.
    std::vector<Args> fixes;
    for (int run = 0; run < 2; ++run) {
        fake.set_scenario(scenario_with({}));
        ASSERT_TRUE(device_setup(env, kSerial));
        EXPECT_TRUE(called({"shell", "settings", "put", "secure", "location_mode", "3"}));
        for (const auto& c : calls()) {
            // The coordinates are random, so the call is recognised by its fixed words and its
            // length. Longitude comes before latitude in the arguments.
            if (c.size() == 5 && c[0] == "emu" && c[1] == "geo" && c[2] == "fix") fixes.push_back(c);
        }
    }
    ASSERT_EQ(fixes.size(), 2u);
    for (const auto& f : fixes) {
        double lon = std::stod(f[3]), lat = std::stod(f[4]);
        EXPECT_GE(lon, 121.35);
        EXPECT_LE(lon, 121.60);
        EXPECT_GE(lat, 31.12);
        EXPECT_LE(lat, 31.32);
        // The difference counts the point and what follows: for "121.400000" it is 10 - 3 = 7.
        EXPECT_EQ(f[3].size() - f[3].find('.'), 7u) << f[3];  // six decimals
        EXPECT_EQ(f[4].size() - f[4].find('.'), 7u) << f[4];
    }
    EXPECT_NE(fixes[0], fixes[1]);

    // Each "*" stands for one argument of any value, needed because the coordinates can't be known
    // beforehand.
    fake.set_scenario(scenario_with({adb_rule({"emu", "geo", "fix", "*", "*"}, {{"stderr", "KO"}, {"exit", 1}})}));
    warnings.clear();
    ASSERT_TRUE(device_setup(env, kSerial));
    EXPECT_EQ(warnings, std::vector<std::string>{"无法设置 Android 默认上海位置：KO"});
}

// The maximum is read from the range in the query's answer. If the query fails, or the range ends
// at 300, 15 is used instead. When the first set command fails, the older media command is tried
// with the same maximum, and a warning appears only if that fails too, carrying the second error.
TEST_F(DeviceSteps, VolumeTable) {
    const Args get = {"shell", "cmd", "media_session", "volume", "--stream", "3", "--get"};
    auto set = [](const char* max) { return Args{"shell", "cmd", "media_session", "volume", "--stream", "3", "--set", max}; };
    auto media = [](const char* max) { return Args{"shell", "media", "volume", "--stream", "3", "--set", max}; };
    struct Row {
        std::vector<json> rules;
        Args last;
        const char* warning;
    } rows[] = {
        {{}, set("25"), nullptr},
        {{adb_rule(get, {{"stdout", "range [0..300]"}})}, set("15"), nullptr},
        {{adb_rule(get, {{"exit", 1}})}, set("15"), nullptr},
        {{adb_rule(set("25"), {{"exit", 1}})}, media("25"), nullptr},
        {{adb_rule(set("25"), {{"stderr", "first"}, {"exit", 1}}),
          adb_rule(media("25"), {{"stderr", "second"}, {"exit", 1}})},
         media("25"), "无法调高 Android 媒体音量：second"},
    };
    for (const auto& r : rows) {
        warnings.clear();
        fake.set_scenario(scenario_with(r.rules));
        ASSERT_TRUE(device_setup(env, kSerial));
        // Volume is the last step of device_setup, so its final attempt is the last call in the
        // log. A step added after it would break this check.
        EXPECT_EQ(calls().back(), r.last);
        EXPECT_EQ(warnings, r.warning ? std::vector<std::string>{r.warning} : std::vector<std::string>{});
    }
}

const Args kDumpsys = {"shell", "dumpsys", "package", "app.orvane.home"};
const Args kRole = {"shell", "cmd", "role", "get-role-holders", "--user", "0", "android.app.role.HOME"};
const Args kSetHome = {"shell", "cmd", "package", "set-home-activity", "--user", "0", "app.orvane.home/.HomeActivity"};
const Args kHome = {"shell", "input", "keyevent", "KEYCODE_HOME"};

// The order is version check, install if needed, role check, then claiming the role and checking
// it again. A failed install is followed by one uninstall and one more install. The Home key is
// sent only if something was installed or the role was claimed, so the first row ends without it.
TEST_F(DeviceSteps, HomeLauncherTable) {
    // Has to match the path the code hands to adb character for character, because it is part of
    // the expected install arguments.
    const std::string apk = os::path_text(dir.path() / "data" / "orvane-home.apk");
    const Args install = {"install", "-r", apk};
    const Args uninstall = {"uninstall", "app.orvane.home"};
    const json v2 = {{"stdout", "  versionCode=2 minSdk=30\n"}};
    // Used without a "times" limit, this answers every role query, so the second check fails as
    // well. Rows that limit the answer to one use let the second check fall through to the
    // default, where the role is held.
    const json other_holder = {{"stdout", "com.android.launcher3\n"}};
    struct Row {
        const char* name;
        std::vector<json> rules;
        std::vector<Args> expected;  // the adb calls, in order
        const char* error;           // null: success
    } rows[] = {
        {"current and holding the role", {}, {kDumpsys, kRole}, nullptr},
        {"version 2 replaced",
         {adb_rule(kDumpsys, v2), adb_rule(install, {{"stdout", "Performing Streamed Install\nSuccess\n"}})},
         {kDumpsys, install, kRole, kHome},
         nullptr},
        {"first install fails",
         {adb_rule(kDumpsys, v2), adb_rule(install, {{"times", 1}, {"stderr", "INSTALL_FAILED"}, {"exit", 1}}),
          adb_rule(install, {{"stdout", "Success\n"}})},
         {kDumpsys, install, uninstall, install, kRole, kHome},
         nullptr},
        {"first install without Success",
         {adb_rule(kDumpsys, {{"stdout", ""}}), adb_rule(install, {{"times", 1}, {"stdout", "Failure [X]\n"}}),
          adb_rule(install, {{"stdout", "Success\n"}})},
         {kDumpsys, install, uninstall, install, kRole, kHome},
         nullptr},
        {"second install fails",
         {adb_rule(kDumpsys, v2), adb_rule(install, {{"stdout", "Failure [INSTALL_FAILED_OLDER_SDK]\n"}})},
         {kDumpsys, install, uninstall, install},
         "奥凡桌面准备失败 · Failure [INSTALL_FAILED_OLDER_SDK]"},
        {"another launcher holds the role",
         {adb_rule(kRole, {{"times", 1}, {"stdout", "com.android.launcher3\n"}})},
         {kDumpsys, kRole, kSetHome, kRole, kHome},
         nullptr},
        {"role not taken after set-home-activity",
         {adb_rule(kRole, other_holder)},
         {kDumpsys, kRole, kSetHome, kRole},
         "奥凡桌面准备失败 · Android 未将奥凡设为默认桌面。"},
        {"Home key fails after set-home-activity",
         {adb_rule(kRole, {{"times", 1}, {"stdout", "x\n"}}), adb_rule(kHome, {{"stderr", "no input"}, {"exit", 1}})},
         {kDumpsys, kRole, kSetHome, kRole, kHome},
         "奥凡桌面准备失败 · no input"},
        {"dumpsys fails",
         {adb_rule(kDumpsys, {{"stderr", "error: device offline"}, {"exit", 1}})},
         {kDumpsys},
         "奥凡桌面准备失败 · error: device offline"},
        {"role query fails",
         {adb_rule(kRole, {{"stderr", "role?"}, {"exit", 1}})},
         {kDumpsys, kRole},
         "奥凡桌面准备失败 · role?"},
        {"set-home-activity fails",
         {adb_rule(kRole, other_holder), adb_rule(kSetHome, {{"stderr", "denied"}, {"exit", 1}})},
         {kDumpsys, kRole, kSetHome},
         "奥凡桌面准备失败 · denied"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        stages.clear();
        (void)os::remove_file(apk);
        fake.set_scenario(scenario_with(r.rules));
        auto result = ensure_home_launcher(env, kSerial);
        if (r.error) {
            ASSERT_FALSE(result);
            // Each failure carries the same prefix followed by the failing command's own output,
            // or by a fixed text when the role was not taken.
            EXPECT_EQ(result.error(), r.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        // The whole list is compared, so an extra, missing or reordered adb call fails the row.
        EXPECT_EQ(calls(), r.expected);
        EXPECT_EQ(stages, std::vector<std::string>{"正在准备奥凡桌面…"});
        bool installs = std::find(r.expected.begin(), r.expected.end(), install) != r.expected.end();
        // A missing file reads as empty, so this also proves that rows without an install write no
        // package. It depends on the file being removed at the start of the row, and the package
        // stays on disk even when both installs fail.
        EXPECT_EQ(os::read_file(apk).value_or(""), installs ? std::string(android::home_app_package()) : "");
    }
}

TEST_F(DeviceSteps, HomePackageThatCannotBeWritten) {
    // Empty dumpsys output means the app is not installed, which forces the code to write the
    // package.
    fake.set_scenario(scenario_with({adb_rule(kDumpsys, {{"stdout", ""}})}));
    // This folder is never created, so writing the package fails with a system error before adb
    // install can be reached.
    env.data_root = dir.path() / "missing";
    auto result = ensure_home_launcher(env, kSerial);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("奥凡桌面准备失败 · ")) << result.error();
    EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
    EXPECT_EQ(calls(), std::vector<Args>{kDumpsys});
}

}  // namespace
}  // namespace orvane
