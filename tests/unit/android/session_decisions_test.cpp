// The phone session's pure decisions, each as a table: the phone state's
// transitions, the boot wait's progress texts, the exit classification, and
// what the device set-up and the home-screen app read from adb answers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "android/device_setup.hpp"
#include "android/emulator_exit.hpp"
#include "android/home_launcher.hpp"
#include "android/phone_state.hpp"

namespace orvane {
namespace {

using S = PhoneState;

// Only idle and restart_pending let a start through. Of these, restart_pending alone asks for a
// restart, and that is how a change saved earlier, which the SetEmulatorPrefsTable rows leave in
// restart_pending, takes effect at the next start.
TEST(PhoneStateDecisions, Start) {
    struct Row {
        S from;
        bool refused, restart;
    } rows[] = {
        {S::idle, false, false},
        {S::restart_pending, false, true},
        {S::active, true, false},
        {S::restart_requested, true, false},
        {S::reconnect_requested, true, false},
    };
    for (auto r : rows) {
        auto d = decide_start(r.from);
        EXPECT_EQ(d.refused, r.refused) << int(r.from);
        // For a refused start the restart flag is not compared, so the false in those three rows
        // is filler and promises nothing about what decide_start returns there.
        if (!d.refused) {
            EXPECT_EQ(d.restart, r.restart) << int(r.from);
        }
    }
}

// Quitting outranks a pending request: restart_requested gives restart while the program stays
// open, but finish once quitting is true. The same holds for reconnect_requested.
TEST(PhoneStateDecisions, AfterRun) {
    struct Row {
        S state;
        bool quitting;
        AfterRun next;
    } rows[] = {
        {S::active, false, AfterRun::finish},
        {S::idle, false, AfterRun::finish},
        {S::restart_pending, false, AfterRun::finish},
        {S::restart_requested, false, AfterRun::restart},
        {S::reconnect_requested, false, AfterRun::reconnect},
        {S::restart_requested, true, AfterRun::finish},
        {S::reconnect_requested, true, AfterRun::finish},
    };
    for (auto r : rows) EXPECT_EQ(decide_after_run(r.state, r.quitting), r.next) << int(r.state) << r.quitting;
}

// One differing field other than stream_preset is enough for restart; stream_only means that the
// stream preset differs and nothing else tried here does.
TEST(PhoneStateDecisions, ComparingEmulatorRecords) {
    const EmulatorPrefs base = default_emulator_prefs(8);
    // Each call changes a fresh copy of base, so edits never add up from one expectation to the
    // next. The parameter is auto because every lambda passed in has its own type.
    auto with = [&](auto change) {
        EmulatorPrefs p = base;
        change(p);
        return compare_emulator_prefs(base, p);
    };
    EXPECT_EQ(with([](EmulatorPrefs&) {}), PrefsChange::none);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.stream_preset = StreamPreset::high; }), PrefsChange::stream_only);
    // From here on each value must differ from what default_emulator_prefs(8) gives. If a default
    // became equal to one of them, the comparison would answer none and the expectation would
    // fail.
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.cpu_cores = 4; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.memory_mib = 4096; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.image = AndroidImage::android_30; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.gpu_mode = GpuMode::host; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.render_pipeline = RenderPipeline::scrcpy; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.display_preset = DisplayPreset::sharp; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.quick_boot = false; }), PrefsChange::restart);
    EXPECT_EQ(with([](EmulatorPrefs& p) { p.custom_kernel = "/k"; }), PrefsChange::restart);
    // With both kinds of change at once the stronger one wins: a new kernel plus a new stream
    // preset is a restart, not stream_only.
    EXPECT_EQ(with([](EmulatorPrefs& p) {
                  p.custom_kernel = "/k";
                  p.stream_preset = StreamPreset::saver;
              }),
              PrefsChange::restart);
}

// A restart outranks a reconnect in either order: reconnect_requested with a restart change moves
// up to restart_requested, while restart_requested with a stream_only change stays where it is. In
// idle, a stream_only change leaves no pending mark, since nothing has to be restarted for it.
TEST(PhoneStateDecisions, SetEmulatorPrefsTable) {
    using C = PrefsChange;
    struct Row {
        S from;
        C change;
        S to;
        // True only when something changed and the state is active or one of the two requested
        // ones. In idle and restart_pending the change is just saved.
        bool shut;
        // With no change the answer still reports work already under way, so restart_requested
        // says "restarting" rather than "unchanged".
        const char* answer;
    } rows[] = {
        {S::idle, C::none, S::idle, false, "unchanged"},
        {S::restart_pending, C::none, S::restart_pending, false, "unchanged"},
        {S::active, C::none, S::active, false, "unchanged"},
        {S::restart_requested, C::none, S::restart_requested, false, "restarting"},
        {S::reconnect_requested, C::none, S::reconnect_requested, false, "reconnecting"},
        {S::idle, C::restart, S::restart_pending, false, "saved"},
        {S::restart_pending, C::restart, S::restart_pending, false, "saved"},
        {S::idle, C::stream_only, S::idle, false, "saved"},
        {S::restart_pending, C::stream_only, S::restart_pending, false, "saved"},
        {S::active, C::restart, S::restart_requested, true, "restarting"},
        {S::reconnect_requested, C::restart, S::restart_requested, true, "restarting"},
        {S::restart_requested, C::restart, S::restart_requested, true, "restarting"},
        {S::active, C::stream_only, S::reconnect_requested, true, "reconnecting"},
        {S::reconnect_requested, C::stream_only, S::reconnect_requested, true, "reconnecting"},
        {S::restart_requested, C::stream_only, S::restart_requested, true, "restarting"},
    };
    for (auto r : rows) {
        auto o = decide_prefs_change(r.from, r.change);
        EXPECT_EQ(o.to, r.to) << int(r.from) << " " << int(r.change);
        EXPECT_EQ(o.shut_down_stream, r.shut) << int(r.from) << " " << int(r.change);
        EXPECT_EQ(o.answer, r.answer) << int(r.from) << " " << int(r.change);
    }
}

// In idle and restart_pending the state stays put and the page is asked instead. The other states
// head for restart_requested, except active without stored, which keeps its state and returns an
// error.
TEST(PhoneStateDecisions, RestartPhoneTable) {
    struct Row {
        S from;
        // This flag decides the outcome for active and reconnect_requested, the two states tried
        // both ways. For active it separates a restart from the busy error; for
        // reconnect_requested both values end in restart_requested, but only true shuts the stream
        // down.
        bool stored;
        bool ask_page;
        S to;
        // A second request in restart_requested does not shut the stream down again, unlike a
        // changed setting in the same state, where SetEmulatorPrefsTable expects true.
        bool shut;
        bool busy;
    } rows[] = {
        {S::idle, false, true, S::idle, false, false},
        {S::restart_pending, true, true, S::restart_pending, false, false},
        {S::active, true, false, S::restart_requested, true, false},
        {S::active, false, false, S::active, false, true},
        {S::reconnect_requested, true, false, S::restart_requested, true, false},
        {S::reconnect_requested, false, false, S::restart_requested, false, false},
        {S::restart_requested, true, false, S::restart_requested, false, false},
    };
    for (auto r : rows) {
        auto o = decide_restart_phone(r.from, r.stored);
        EXPECT_EQ(o.ask_page, r.ask_page) << int(r.from) << r.stored;
        EXPECT_EQ(o.to, r.to) << int(r.from) << r.stored;
        EXPECT_EQ(o.shut_down_stream, r.shut) << int(r.from) << r.stored;
        EXPECT_EQ(o.error.has_value(), r.busy) << int(r.from) << r.stored;
        if (r.busy) {
            EXPECT_EQ(*o.error, "手机正在连接，请稍后重试。");
        }
    }
}

// A text is due once s - last reaches 5: 9 - 5 = 4 gives none, 10 - 5 = 5 gives one. The text
// shows the total s, not the gap, so 17 after 5 reads 17 seconds and yields one text, not two.
TEST(BootWait, ProgressTextsEveryFiveSecondsOrMore) {
    struct Row {
        long long s, last;
        // The listed flag outranks cold: with both set at 5 seconds the loading text is expected,
        // and the cold start text appears only while listed is false.
        bool listed, cold;
        const char* text;  // null: none due
    } rows[] = {
        {0, 0, false, false, nullptr},
        {4, 0, true, true, nullptr},
        {5, 0, false, false, "正在启动 Android…（已耗时 5 秒）"},
        {5, 0, false, true, "正在冷启动 Android，请稍候…（已耗时 5 秒）"},
        {5, 0, true, true, "Android 系统正在加载中…（已耗时 5 秒）"},
        {9, 5, true, false, nullptr},
        {10, 5, true, false, "Android 系统正在加载中…（已耗时 10 秒）"},
        {17, 5, false, false, "正在启动 Android…（已耗时 17 秒）"},  // a slow pass: the next text counts from 17
        {21, 17, false, false, nullptr},
        {22, 17, false, false, "正在启动 Android…（已耗时 22 秒）"},
    };
    for (auto r : rows) {
        auto t = boot_progress_text(r.s, r.last, r.listed, r.cold);
        if (!r.text) {
            EXPECT_FALSE(t) << r.s << " " << r.last;
        } else {
            // A missing text becomes an empty string here, which differs from every text in the
            // table, so the row fails cleanly instead of reading an empty optional.
            EXPECT_EQ(t.value_or(""), r.text);
        }
    }
}

// Codes from zero up print in decimal and negative ones as eight hex digits. 0xC0000135 cast to
// int is -1073741515, so it prints as 0xc0000135, while 0x7fffffff is still positive and prints as
// 2147483647. With no exit code, the signal number is shown.
TEST(EmulatorExit, StatusTexts) {
    struct Row {
        os::ExitStatus status;
        const char* text;
    } rows[] = {
        {{0, 0}, "exit code: 0"},
        {{1, 0}, "exit code: 1"},
        {{255, 0}, "exit code: 255"},
        {{0x7fffffff, 0}, "exit code: 2147483647"},
        {{static_cast<int>(0xC0000135u), 0}, "exit code: 0xc0000135"},
        {{static_cast<int>(0x80000003u), 0}, "exit code: 0x80000003"},
        {{-1, 0}, "exit code: 0xffffffff"},
        {{std::nullopt, 9}, "signal: 9"},
    };
    for (const auto& r : rows) EXPECT_EQ(exit_status_text(r.status), r.text);
}

// Matching ignores case, as the SVM and svm rows show, and the word may stand anywhere in the
// line.
TEST(EmulatorExit, AccelerationWords) {
    struct Row {
        const char* line;
        bool accel;
    } rows[] = {
        {"x86_64 emulation currently requires hardware acceleration!", true},
        {"WHPX is not enabled", true},
        {"HAXM is not installed", true},
        {"AEHD driver missing", true},
        {"Please enable VT-X in BIOS", true},
        {"AMD SVM is off", true},
        {"Hypervisor.framework missing", true},
        {"Failed to open /dev/kvm", false},  // no word of the list
        {"svm", true},
        {"Not enough space", false},
        {"", false},
    };
    for (auto r : rows) EXPECT_EQ(is_acceleration_error(r.line), r.accel) << r.line;
}

// The first ERROR or FATAL line of the log picks the text. A message that fits no known case is
// quoted below the exit status, as with the GPU row, where the later ERROR line is ignored. No log
// and a log without such a line give the same general text.
TEST(EmulatorExit, ClassificationTable) {
    const os::ExitStatus one{1, 0};
    const os::ExitStatus hex{static_cast<int>(0xC0000005u), 0};
    // The second flag chooses between Windows and Linux wording. The first one comes back as
    // accel_required when the message is about acceleration.
    const AccelHost win_on{true, true}, win_off{false, true}, linux_off{false, false}, linux_on{true, false};
    struct Row {
        std::optional<std::string> log;
        os::ExitStatus status;
        AccelHost host;
        std::string text;
        // Three outcomes: no value when the exit has nothing to do with acceleration, otherwise
        // true or false. Comparing whole optionals keeps "no value" apart from false.
        std::optional<bool> accel;
    } rows[] = {
        {std::nullopt, hex, win_on, "模拟器已退出（exit code: 0xc0000005）。请查看 emulator.log。", std::nullopt},
        {"INFO | nothing\nWARNING | still nothing\n", one, win_on, "模拟器已退出（exit code: 1）。请查看 emulator.log。",
         std::nullopt},
        {"ERROR | Running multiple emulators with the same AVD\n", one, win_on,
         "同一个 Android 虚拟设备仍在运行，请稍后重新连接。", std::nullopt},
        {"FATAL | Not enough space to create userdata partition\n", one, win_on,
         "磁盘空间不足，无法创建安卓虚拟存储（至少需要约 8 GB 空余空间）。\n当前数据目录：/data/root\n"
         "建议卸载后重新安装到 D 盘等空间充足的目录。",
         std::nullopt},
        {"ERROR | WHPX is not available\n", one, win_on,
         "当前电脑尚未开启 Windows 硬件虚拟化加速。\n点击下方按钮可一键自动开启，重启电脑后即可使用。", true},
        {"ERROR | requires hardware acceleration\n", one, win_off,
         "当前电脑未开启硬件虚拟化加速。\n可先点击下方按钮开启 Windows 虚拟化组件；若重启后仍提示，请进主板 BIOS 开启 "
         "Intel VT-x / AMD SVM。",
         false},
        {"INFO | a\nERROR | Some GPU trouble\nERROR | later\n", hex, win_on,
         "模拟器已退出（exit code: 0xc0000005）。\nSome GPU trouble", std::nullopt},
        // One byte that is not UTF-8 earlier in the log must not hide the message.
        {"INFO | path C:\\\xB2\xE2\xCA\xD4\nFATAL | x86_64 emulation currently requires hardware acceleration!\n",
         one, win_on, "当前电脑尚未开启 Windows 硬件虚拟化加速。\n点击下方按钮可一键自动开启，重启电脑后即可使用。", true},
    };
    for (const auto& r : rows) {
        // The root path given here must appear unchanged in the disk space text, which is why that
        // row contains /data/root.
        auto c = classify_emulator_exit(r.log, r.status, "/data/root", r.host);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.accel_required, r.accel) << r.text;
    }
    // On Linux the texts speak of KVM, and say what to do.
    auto off = classify_emulator_exit("ERROR | HAXM\n", one, "/d", linux_off);
    EXPECT_EQ(off.accel_required, false);
    // Only key phrases are checked for Linux, so the wording may change as long as it names the
    // device and the group and leaves Windows out.
    EXPECT_NE(off.text.find("/dev/kvm"), std::string::npos) << off.text;
    EXPECT_NE(off.text.find("kvm 用户组"), std::string::npos) << off.text;
    EXPECT_EQ(off.text.find("Windows"), std::string::npos) << off.text;
    auto on = classify_emulator_exit("ERROR | HAXM\n", one, "/d", linux_on);
    EXPECT_EQ(on.accel_required, true);
    EXPECT_NE(on.text, off.text);
}

// Only the first entry of a comma-separated list counts, after trimming and without regard to
// case: " ZH-cn ,en-US" passes and "en-US,zh-CN" does not. The language must be exactly zh, so zhx
// fails, and the TW, HK and Hant forms are turned down.
TEST(DeviceSetupDecisions, Locale) {
    struct Row {
        const char* value;
        bool chinese;
    } rows[] = {
        {"zh-Hans-CN", true}, {"zh_CN", true},      {"zh", true},        {" ZH-cn ,en-US", true},
        {"zh-TW", false},     {"zh-HK", false},     {"", false},         {"  ", false},
        {"en-US,zh-CN", false}, {"zh-Hant-TW", false}, {"zhx", false},
    };
    for (auto r : rows) EXPECT_EQ(is_chinese_locale(r.value), r.chinese) << r.value;
}

// The connected line may come after others and may end in CRLF, but it must begin at the first
// column: the same words after two blanks do not count.
TEST(DeviceSetupDecisions, WifiStatusLines) {
    EXPECT_TRUE(wifi_connected("Wifi is enabled\r\nWifi is connected to \"AndroidWifi\"\r\n"));
    EXPECT_FALSE(wifi_connected("  Wifi is connected to \"AndroidWifi\"\n"));
    EXPECT_FALSE(wifi_connected("Wifi is enabled\nWifi is disconnected\n"));
    EXPECT_FALSE(wifi_connected(""));
}

// The number is read between ".." and the bracket, with blanks, one plus sign and leading zeros
// allowed, so " +30 " gives 30 and 0025 gives 25. Values such as 0, 300 and -1, and answers that
// cannot be parsed, fall back to 15.
TEST(DeviceSetupDecisions, VolumeMaximum) {
    struct Row {
        std::optional<std::string> answer;
        unsigned max;
    } rows[] = {
        {"volume is 5 in range [0..25]", 25},
        {"range [0.. +30 ]", 30},
        {"range [0..0]", 15},
        {"range [0..300]", 15},
        {"range [0..-1]", 15},
        {"range [0..255]", 255},
        {"range [0..0025]", 25},
        {"range [0..25", 25},  // no closing bracket: to the end
        {"range [0..++5]", 15},
        {"range [0-25]", 15},
        {"volume is 5", 15},
        {std::nullopt, 15},
    };
    for (const auto& r : rows) EXPECT_EQ(volume_maximum(r.answer), r.max) << r.answer.value_or("<failed>");
}

TEST(DeviceSetupDecisions, LocationWithinShanghaiAndRandom) {
    EXPECT_EQ(default_location(0, 0), (std::pair<std::string, std::string>{"121.350000", "31.120000"}));
    EXPECT_EQ(default_location(0.5, 0.5), (std::pair<std::string, std::string>{"121.475000", "31.220000"}));
    auto top = default_location(std::nextafter(1.0, 0.0), std::nextafter(1.0, 0.0));
    EXPECT_EQ(top.first, "121.600000");
    EXPECT_EQ(top.second, "31.320000");
    std::set<double> seen;
    for (int i = 0; i < 1000; ++i) {
        double r = random_unit();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        seen.insert(r);
    }
    // A few repeats among 1000 draws are tolerated, but a constant or coarse source fails: one
    // with 256 steps could never give more than 256 different values.
    EXPECT_GT(seen.size(), 990u);
}

// The number must match as a whole, so versionCode=30 is not taken for 3, and a higher version is
// not current either. One matching line is enough, even after a line with version 2.
TEST(HomeLauncherDecisions, VersionThree) {
    struct Row {
        const char* dumpsys;
        bool current;
    } rows[] = {
        {"Packages:\n  Package [app.orvane.home]\n    versionCode=3 minSdk=30 targetSdk=34\n", true},
        {"    versionCode=30 minSdk=30\n", false},
        {"    versionCode=2 minSdk=30\r\n", false},
        {"    versionCode=2\n    versionCode=3\n", true},
        {"versionCode=3\r\n", true},
        {"    versionName=3\n", false},
        {"", false},
    };
    for (auto r : rows) EXPECT_EQ(home_package_current(r.dumpsys), r.current) << r.dumpsys;
    EXPECT_EQ(home_launcher_error("boom"), "奥凡桌面准备失败 · boom");
}

}  // namespace
}  // namespace orvane
