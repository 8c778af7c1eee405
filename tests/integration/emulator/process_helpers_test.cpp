// run_captured, the adb helpers and kill_child against real child processes:
// the fake tool installed as the SDK's adb.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "android/adb.hpp"
#include "android/process_helpers.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::TempDir;

class ProcessHelpers : public ::testing::Test {
protected:
    TempDir dir;
    FakeTools fake{dir.path()};
    os::Path adb = fake.install_adb();
};

TEST_F(ProcessHelpers, RunCapturedTurnsExitCodeAndStreamsIntoText) {
    struct Case {
        const char* name;
        json answer;
        bool ok;
        std::string text;
    } cases[] = {
        {"stdout trimmed", {{"stdout", "  out put \r\n"}}, true, "out put"},
        {"only stderr on success", {{"stderr", "warning\n"}}, true, ""},
        {"stderr line on failure", {{"stderr", "message\n"}, {"exit", 1}}, false, "message"},
        {"both on failure", {{"stdout", "a"}, {"stderr", "b"}, {"exit", 1}}, false, "a b"},
        {"stdout only on failure", {{"stdout", "\ta\n"}, {"exit", 1}}, false, "a"},
        {"nothing on failure", {{"exit", 1}}, false, ""},
        {"inner stderr spacing kept", {{"stdout", "a\n"}, {"stderr", "  b\n c \n"}, {"exit", 4}}, false, "a   b\n c"},
        {"high exit code", {{"stdout", "x"}, {"exit", 255}}, false, "x"},
        {"invalid UTF-8 on success", {{"stdout_hex", "41ff fe42"}}, true, "A\xEF\xBF\xBD" "B"},
        {"invalid UTF-8 on failure", {{"stdout_hex", "ff41"}, {"stderr_hex", "c3"}, {"exit", 2}}, false,
         "\xEF\xBF\xBD" "A \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.answer;
        rule["args"] = {"go"};
        fake.set_scenario({{"rules", {rule}}});
        auto r = run_captured(Command(adb).arg("go"));
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
        EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
    }
}

TEST_F(ProcessHelpers, RunCapturedDrainsBothPipesTogether) {
    // Far more than a pipe buffer on each stream, written alternately: a reader
    // that waits on one stream first would stall the child.
    json output = json::array();
    std::string chunk(64 * 1024, 'o');
    for (int i = 0; i < 8; ++i) {
        output.push_back({{"stream", "stdout"}, {"text", chunk}});
        output.push_back({{"stream", "stderr"}, {"text", std::string(chunk.size(), 'e')}});
    }
    fake.set_scenario({{"rules", {{{"output", output}, {"exit", 3}}}}});
    auto r = run_captured(Command(adb).arg("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().size(), 2 * 8 * chunk.size() + 1);
    EXPECT_EQ(r.error()[8 * chunk.size()], ' ');
}

TEST_F(ProcessHelpers, AdbCommandNamesTheSdksAdb) {
    auto cmd = adb_command(fake.sdk_root());
    EXPECT_EQ(cmd.program, adb);
    EXPECT_TRUE(cmd.args.empty());
    EXPECT_EQ(os::path_text(cmd.program.filename()), std::string("adb") + std::string(os::host().exe_suffix));
}

TEST_F(ProcessHelpers, RunAdbAndInstallPutTheSerialFirst) {
    fake.set_scenario({{"default", {{"stdout", "Success\n"}}}});
    auto apk = dir.path() / "带 空格" / "my app.apk";
    ASSERT_TRUE(run_adb(fake.sdk_root(), "emulator-5554", {"shell", "getprop", "sys.boot_completed"}));
    ASSERT_TRUE(run_adb(fake.sdk_root(), "emulator-5556", std::vector<std::string>{"shell", "settings", "get", "global x"}));
    auto installed = adb_install(fake.sdk_root(), "emulator-5554", apk);
    ASSERT_TRUE(installed);
    EXPECT_TRUE(has_success_line(*installed));
    using Args = std::vector<std::string>;
    EXPECT_EQ(fake.calls("adb"), (std::vector<Args>{
                                     {"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"},
                                     {"-s", "emulator-5556", "shell", "settings", "get", "global x"},
                                     {"-s", "emulator-5554", "install", "-r", os::path_text(apk)},
                                 }));
}

TEST_F(ProcessHelpers, LimitsReachTheChildAndTheirErrorsBecomeTheText) {
    using namespace std::chrono_literals;
    fake.set_scenario({{"rules", {{{"args", {"-s", "*", "shell", "hang"}}, {"delay_ms", 600000}},
                                  {{"args", {"-s", "*", "install", "**"}}, {"flood", {{"stream", "stdout"}}}}}}});
    // The user reads these texts (an install's failure, a step's warning): Chinese, as every other.
    auto hung = run_adb(fake.sdk_root(), "emulator-5554", {"shell", "hang"}, os::RunLimits{1s, 1 << 20});
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error(), "adb 运行超时（1 秒），已结束。");
    auto flooded = adb_install(fake.sdk_root(), "emulator-5554", dir.path() / "a.apk", os::RunLimits{60s, 64 << 10});
    ASSERT_FALSE(flooded.ok());
    EXPECT_EQ(flooded.error(), "adb 输出超过 64 KiB，已结束。");
    auto odd = run_adb(fake.sdk_root(), "emulator-5554", {"shell", "hang"}, os::RunLimits{1500ms, 1 << 20});
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "adb 运行超时（1500 毫秒），已结束。");
}

// The quit flag as a run's stop: set before, no tool starts; set while a tool
// hangs (with a child of its own), its whole tree ends and the run answers at
// once instead of waiting out its limit.
TEST_F(ProcessHelpers, AStopStartsNoToolAndEndsARunningTree) {
    using namespace std::chrono_literals;
    fake.set_scenario({{"rules", {{{"args", {"-s", "*", "shell", "hang"}}, {"helper", "hung_port"}, {"delay_ms", 600000}},
                                  {{"args", {"-s", "*", "shell", "quick"}}, {"stdout", "done\n"}}}}});
    std::atomic<bool> quitting{true};
    ToolLimits limits;
    limits.stop = &quitting;
    auto refused = run_adb(fake.sdk_root(), "emulator-5554", {"shell", "quick"}, limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "已退出");
    EXPECT_TRUE(fake.calls("adb").empty()) << "a tool started after the quit";

    quitting = false;
    EXPECT_EQ(run_adb(fake.sdk_root(), "emulator-5554", {"shell", "quick"}, limits).value_or("?"), "done");

    // The limit is far off: only the stop can end this run.
    limits.timeout = 600s;
    std::optional<Result<std::string>> hung;
    std::thread runner([&] { hung = run_adb(fake.sdk_root(), "emulator-5554", {"shell", "hang"}, limits); });
    auto port = fake.wait_var("hung_port");
    ASSERT_TRUE(port) << "the hanging tool never started its child";
    quitting = true;
    runner.join();
    ASSERT_TRUE(hung && !hung->ok());
    EXPECT_EQ(hung->error(), "已退出");
    const auto helper = static_cast<std::uint16_t>(std::stoi(*port));
    EXPECT_TRUE(testing::wait_until([&] { return !testing::port_accepts(helper); }, 10s)) << "the tool's child outlived it";
}

// The install's limit follows the APK: never less than a slow device needs
// for a small package, and for a large one at least the upload at 4 MiB/s.
TEST_F(ProcessHelpers, InstallLimitGrowsWithTheApk) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::chrono::seconds at_least;
        std::chrono::seconds at_most;
    } cases[] = {
        {"a few bytes", 3, 60s, 61s},
        {"12 MiB", 12ull << 20, 63s, 63s},
        {"1.5 GiB", 1536ull << 20, 444s, 444s},
    };
    std::atomic<bool> quitting{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const os::Path apk = dir.path() / "sized.apk";
        std::ofstream(apk, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(apk, c.bytes);  // sparse: no disk needed
        auto limits = install_limits(apk, &quitting);
        EXPECT_GE(limits.timeout, c.at_least);
        EXPECT_LE(limits.timeout, c.at_most);
        EXPECT_EQ(limits.stop, &quitting);
    }
    // A file that cannot be read gets the base, not nothing.
    EXPECT_EQ(install_limits(dir.path() / "missing.apk", nullptr).timeout, 60s);
}

TEST_F(ProcessHelpers, MissingAdbGivesTheSystemsText) {
    // The SDK's folder is there, adb is not.
    TempDir empty;
    ASSERT_TRUE(os::create_dirs(empty.path() / "platform-tools"));
    auto r = run_adb(empty.path(), "emulator-5554", {"devices"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().ends_with(" (os error 2)")) << r.error();
    EXPECT_GT(r.error().size(), std::string(" (os error 2)").size());
    auto i = adb_install(empty.path(), "emulator-5554", empty.path() / "a.apk");
    ASSERT_FALSE(i.ok());
    EXPECT_EQ(i.error(), r.error());
}

TEST_F(ProcessHelpers, KillChildEndsARunningAndAnExitedChild) {
    fake.set_scenario({{"rules", {{{"args", {"forever"}}, {"delay_ms", 600000}},
                                  {{"args", {"quick"}}, {"exit", 7}}}}});
    Command running(adb);
    running.arg("forever");
    running.output = os::Stdio::discard;
    auto child = os::Child::spawn(running);
    ASSERT_TRUE(child);
    kill_child(*child);
    auto st = child->try_wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->has_value());
    EXPECT_FALSE((*st)->success());

    Command quick(adb);
    quick.arg("quick");
    quick.output = os::Stdio::discard;
    auto done = os::Child::spawn(quick);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->wait());
    kill_child(*done);  // already gone: returns at once
    auto st2 = done->try_wait();
    ASSERT_TRUE(st2);
    ASSERT_TRUE(st2->has_value());
    EXPECT_EQ((*st2)->code, 7);
}

}  // namespace
}  // namespace orvane
