// What the emulator settings turn into: the emulator's command line and
// environment, the managed lines of config.ini, and the checks before a launch.
#include <gtest/gtest.h>

#include "android/avd_files.hpp"
#include "android/emulator_process.hpp"
#include "fakes/fake_tool/fake_tools.hpp"

namespace orvane {
namespace {

using Args = std::vector<std::string>;
using testing::TempDir;

// Checks how one settings object turns into launch arguments, config lines and error texts, mostly
// through tables of cases. The helper fixes 4 cores, 4096 MiB and Android 35, so that a table
// varies only the pipeline, quick boot and the kernel. Results are compared as whole values where
// possible, so an extra or reordered entry fails too. The kernel check and the AVD writer work on
// real files in a temporary directory, and the writer's steps must keep their order because each
// write is judged against what the one before left.
EmulatorPrefs prefs_with(RenderPipeline pipeline, bool quick_boot, std::optional<std::string> kernel) {
    EmulatorPrefs p;
    p.cpu_cores = 4;
    p.memory_mib = 4096;
    p.image = AndroidImage::android_35;
    p.render_pipeline = pipeline;
    p.quick_boot = quick_boot;
    p.custom_kernel = std::move(kernel);
    return p;
}

TEST(EmulatorArgs, FollowPipelineBootModeAndKernel) {
    const Args head = {"-avd", "AndroidOrvane_API35"};
    // The last four values come from prefs_with; the API35 name above follows from its image.
    const Args middle = {"-gpu", "swiftshader_indirect", "-no-boot-anim", "-no-metrics", "-crash-report-mode",
                         "never", "-timezone", "Asia/Shanghai", "-cores", "4", "-memory", "4096"};
    struct Case {
        RenderPipeline pipeline;
        // The two flags differ: a cold start with quick boot on skips loading the snapshot but
        // still saves one, while quick boot off drops both, cold or not.
        bool quick_boot, cold;
        std::optional<std::string> kernel;
        std::string window;
        Args tail;
    } cases[] = {
        {RenderPipeline::direct, true, false, {}, "-qt-hide-window", {}},
        {RenderPipeline::scrcpy, true, false, {}, "-no-window", {}},
        {RenderPipeline::direct, true, true, {}, "-qt-hide-window", {"-no-snapshot-load"}},
        {RenderPipeline::direct, false, false, {}, "-qt-hide-window", {"-no-snapshot-load", "-no-snapshot-save"}},
        {RenderPipeline::scrcpy, false, true, {}, "-no-window", {"-no-snapshot-load", "-no-snapshot-save"}},
        {RenderPipeline::direct, true, false, "C:\\k dir\\bzImage", "-qt-hide-window",
         {"-kernel", "C:\\k dir\\bzImage"}},
        {RenderPipeline::scrcpy, false, true, "/k", "-no-window",
         {"-kernel", "/k", "-no-snapshot-load", "-no-snapshot-save"}},
    };
    for (const auto& c : cases) {
        EmulatorLaunchOptions o;
        o.emulator_prefs = prefs_with(c.pipeline, c.quick_boot, c.kernel);
        o.gpu = "swiftshader_indirect";
        o.cold = c.cold;
        // The order is part of the check. For the last case it is the AVD name, -no-window, the
        // fixed middle, -kernel /k, then the two snapshot flags, with -no-snapshot-load given once
        // although cold and quick boot off both call for it.
        Args want = head;
        want.push_back(c.window);
        want.insert(want.end(), middle.begin(), middle.end());
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(emulator_args(o), want) << c.window << " quick=" << c.quick_boot << " cold=" << c.cold;
    }
}

TEST(EmulatorCommand, ProgramEnvironmentAndLog) {
    EmulatorLaunchOptions o;
    // The space in the path shows that program and environment values carry it as it is, without
    // quotes.
    o.sdk_root = os::path_from_utf8("/sdk root");
    o.avd_home = os::path_from_utf8("/avd");
    o.data_root = os::path_from_utf8("/data");
    o.gpu = "host";
    auto cmd = emulator_command(o);
    // The suffix is taken from the host, so the same expectation holds on every platform the test
    // runs on.
    EXPECT_EQ(cmd.program, o.sdk_root / "emulator" / ("emulator" + std::string(os::host().exe_suffix)));
    using Env = std::vector<std::pair<std::string, std::string>>;
    // Compares names, values and order, so a further variable set by emulator_command must be
    // added here as well.
    EXPECT_EQ(cmd.env, (Env{{"ANDROID_HOME", os::path_text(o.sdk_root)},
                            {"ANDROID_SDK_ROOT", os::path_text(o.sdk_root)},
                            {"ANDROID_AVD_HOME", os::path_text(o.avd_home)},
                            {"ANDROID_EMULATOR_WAIT_TIME_BEFORE_KILL", "15"}}));
    EXPECT_EQ(cmd.output, os::Stdio::file);
    EXPECT_EQ(cmd.output_file, o.data_root / "emulator.log");
    EXPECT_TRUE(cmd.own_group);
    EXPECT_TRUE(cmd.outlives_program) << "a crashed program's emulator is taken over by the next start";
}

// The prefix is matched with its case and all the rest must be a number that fits 16 bits: 65535
// passes and 65536 does not. A plus sign and leading zeros are accepted, but a trailing space is
// not.
TEST(ConsolePort, ReadFromTheSerial) {
    struct Case {
        std::string serial;
        // Optional, because port 0 is a valid result and must differ from no port.
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"emulator-5554", 5554}, {"emulator-0", 0},        {"emulator-65535", 65535}, {"emulator-+5556", 5556},
        {"emulator-05554", 5554}, {"emulator-", {}},       {"emulator-+", {}},        {"emulator-abc", {}},
        {"emulator-55a4", {}},   {"emulator-65536", {}},   {"emulator--1", {}},       {"emulator-5554 ", {}},
        {"Emulator-5554", {}},   {"192.168.0.2:5555", {}}, {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(console_port(c.serial), c.port) << c.serial;
}

TEST(NormalizeEmulatorPrefs, CleansOnlyTheKernelPath) {
    struct Case {
        std::optional<std::string> in, out;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   \t", std::nullopt},
        {"\xE3\x80\x80", std::nullopt},  // ideographic space
        {"  /k/bzImage \r\n", "/k/bzImage"},
        {"C:\\a b\\k", "C:\\a b\\k"},
    };
    for (const auto& c : cases) {
        EmulatorPrefs p = prefs_with(RenderPipeline::scrcpy, false, c.in);
        // Starts as a copy of the input and differs only in the kernel, so a change to any other
        // field fails the comparison.
        EmulatorPrefs want = p;
        want.custom_kernel = c.out;
        EXPECT_EQ(normalize_emulator_prefs(p), want) << c.in.value_or("<none>");
    }
}

TEST(ValidateEmulatorPrefs, CoresMemoryAndKernel) {
    TempDir dir;
    auto kernel = dir.path() / "bzImage";
    // One byte is enough for the second case to pass, so the content does not matter. A folder
    // gets the same message as a missing path.
    ASSERT_TRUE(os::write_file(kernel, "k"));
    const std::string cores_memory = "请选择支持的 CPU 核心数和内存。";
    const std::string folder = os::path_text(dir.path());
    const std::string missing = os::path_text(dir.path() / "nope");
    struct Case {
        int cores, memory;
        // Limits the cores together with a fixed maximum of 8: 3 cores fail on 2 processors, and 9
        // fail even on 16. Memory is a set of sizes rather than a range, as 3584 is refused
        // between the accepted 3072 and 5120.
        std::uint32_t processors;
        std::optional<std::string> kernel;
        std::optional<std::string> error;
    } cases[] = {
        {2, 2560, 2, std::nullopt, std::nullopt},
        {1, 8192, 1, os::path_text(kernel), std::nullopt},
        {8, 3072, 16, std::nullopt, std::nullopt},
        {0, 2560, 16, std::nullopt, cores_memory},
        {9, 2560, 16, std::nullopt, cores_memory},
        {3, 2560, 2, std::nullopt, cores_memory},
        {2, 3584, 16, std::nullopt, cores_memory},
        {2, 0, 16, std::nullopt, cores_memory},
        {0, 2560, 16, folder, cores_memory},  // first failure wins
        {2, 5120, 16, folder, "找不到自定义内核文件：" + folder},
        {2, 6144, 16, missing, "找不到自定义内核文件：" + missing},
    };
    for (const auto& c : cases) {
        EmulatorPrefs p;
        // The table's values fit the narrower fields. A new row with 256 cores would wrap to 0 and
        // test something else.
        p.cpu_cores = static_cast<std::uint8_t>(c.cores);
        p.memory_mib = static_cast<std::uint16_t>(c.memory);
        p.custom_kernel = c.kernel;
        EXPECT_EQ(validate_emulator_prefs(p, c.processors), c.error)
            << c.cores << " cores, " << c.memory << " MiB, " << c.processors << " processors";
    }
    // Blank kernel text passes once normalised.
    EmulatorPrefs blank;
    blank.custom_kernel = "  ";
    // Normalising turns the two spaces into no kernel at all, and the default 2 cores fit 4
    // processors, so nothing is left to refuse.
    EXPECT_EQ(validate_emulator_prefs(normalize_emulator_prefs(blank), 4), std::nullopt);
}

TEST(AvdConfig, ManagedLinesFromTheSettings) {
    EmulatorPrefs p;  // android-34, 2 cores, 2560 MiB, auto, balanced, quick boot
    const std::string fresh =
        "disk.dataPartition.size=6G\n"
        "AvdId=AndroidOrvane_API34\n"
        "avd.ini.displayname=Orvane\n"
        "abi.type=x86_64\n"
        "hw.cpu.arch=x86_64\n"
        "hw.cpu.ncore=2\n"
        "hw.ramSize=2560\n"
        "hw.lcd.width=720\n"
        "hw.lcd.height=1440\n"
        "hw.lcd.density=320\n"
        "hw.keyboard=yes\n"
        "hw.gpu.enabled=yes\n"
        "hw.gpu.mode=auto\n"
        "fastboot.forceFastBoot=yes\n"
        "fastboot.forceColdBoot=no\n"
        "firstboot.bootFromLocalSnapshot=yes\n"
        "firstboot.saveToLocalSnapshot=yes\n"
        "tag.id=google_apis\n"
        "tag.display=Google APIs\n"
        "image.sysdir.1=system-images/android-34/google_apis/x86_64/\n";
    // With no existing config the merge also puts the data partition size in front; that line is
    // not part of what avd_config returns.
    EXPECT_EQ(merge_avd_config(std::nullopt, avd_config(p)).text, fresh);

    struct Screen {
        DisplayPreset preset;
        std::string w, h, d;
    } screens[] = {{DisplayPreset::compact, "540", "1080", "240"},
                   {DisplayPreset::balanced, "720", "1440", "320"},
                   {DisplayPreset::sharp, "1080", "2160", "440"}};
    for (const auto& s : screens) {
        p.display_preset = s.preset;
        auto c = avd_config(p);
        // Positions count from AvdId as 0, so each is one less than the line's place in the text
        // above. A managed line inserted earlier shifts these numbers.
        EXPECT_EQ(c[6].second, s.w);
        EXPECT_EQ(c[7].second, s.h);
        EXPECT_EQ(c[8].second, s.d);
    }
    p.image = AndroidImage::android_30;
    p.gpu_mode = GpuMode::swiftshader_indirect;
    auto c = avd_config(p);
    // The image decides both the AVD's name and its system image folder, so the two must change
    // together.
    EXPECT_EQ(c[0].second, "AndroidOrvane_API30");
    EXPECT_EQ(c[11].second, "swiftshader_indirect");
    EXPECT_EQ(c[18].second, "system-images/android-30/google_apis/x86_64/");
}

TEST(WriteAvdFiles, FromTheSettings) {
    TempDir dir;
    auto home = dir.path() / "avd";
    EmulatorPrefs p;
    auto first = write_avd_files(home, p);
    ASSERT_TRUE(first) << first.error();
    // The result tells whether anything was written: true for new files, false below when the same
    // settings find them up to date.
    EXPECT_TRUE(*first);
    auto config = home / "AndroidOrvane_API34.avd" / "config.ini";
    // A file that cannot be read becomes an empty text, which fails the comparison instead of
    // ending the test.
    EXPECT_EQ(os::read_file(home / "AndroidOrvane_API34.ini").value_or(""),
              "avd.ini.encoding=UTF-8\npath=" + os::path_text(home / "AndroidOrvane_API34.avd") +
                  "\ntarget=android-34\n");
    auto again = write_avd_files(home, p);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    // A user's spacing on an equal value is no change; quick boot off is four.
    std::string text = os::read_file(config).value_or("");
    auto at = text.find("hw.ramSize=2560");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "hw.ramSize=2560", so the line break after it stays.
    text.replace(at, 15, "hw.ramSize = 2560");
    ASSERT_TRUE(os::write_file(config, text));
    again = write_avd_files(home, p);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_NE(os::read_file(config).value_or("").find("hw.ramSize = 2560\n"), std::string::npos);

    p.quick_boot = false;
    auto off = write_avd_files(home, p);
    ASSERT_TRUE(off);
    EXPECT_TRUE(*off);
    std::string now = os::read_file(config).value_or("");
    // Once a real change forces a rewrite, the managed lines are written in their own form, so the
    // user's spacing around hw.ramSize is gone although its value stayed equal.
    for (const char* line : {"hw.ramSize=2560\n", "fastboot.forceFastBoot=no\n", "fastboot.forceColdBoot=yes\n",
                             "firstboot.bootFromLocalSnapshot=no\n", "firstboot.saveToLocalSnapshot=no\n"}) {
        EXPECT_NE(now.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orvane
