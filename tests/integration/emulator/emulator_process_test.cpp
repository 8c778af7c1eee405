// The emulator process against the fake tool playing adb and the emulator:
// launch (arguments, environment, one log for both streams), the serial
// search, and stop_emulator in its different situations.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "android/avd_files.hpp"
#include "android/emulator_process.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "state/shared_state.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::TempDir;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// These names pair with AndroidImage::android_34 and android_35: tests launch or select by the
// enum value, then look for the device and its snapshot under the name, so the two must stay in
// step.
constexpr const char* api34 = "AndroidOrvane_API34";
constexpr const char* api35 = "AndroidOrvane_API35";

// Each test gets its own temporary SDK, AVD and data folders. A test sets the fake's scenario
// first, launches or pretends a state in `shared`, calls stop(), then checks what is left: the
// remembered serial, the child, the ports and the snapshot folder.
class EmulatorProcess : public ::testing::Test {
protected:
    // Must stay the first member: the ones below build their paths from it, and being destroyed
    // last it outlives them.
    TempDir dir;
    FakeTools fake{dir.path()};
    os::Path avd_home = dir.path() / "avd";
    os::Path data_root = dir.path() / "data";
    std::unique_ptr<Shared> shared;
    // Children that `shared` does not know about, so stop_emulator has to find them through adb.
    // TearDown ends them even when a test stops early at an ASSERT.
    std::vector<os::Child> others;  // emulators the test started itself

    void SetUp() override {
        fake.install_adb();
        fake.install_emulator();
        // The folder must exist before any launch, because the emulator log is written directly
        // into it.
        ASSERT_TRUE(os::create_dirs(data_root));
        shared = std::make_unique<Shared>(data_root, fake.sdk_root(), avd_home, os::LockFile{}, default_prefs());
    }

    // Covers both owners of a process: a child still held in `shared`, and those in `others`.
    // After a completed stop the first is empty and is skipped.
    void TearDown() override {
        if (auto& child = *shared->emulator_child.lock()) kill_child(*child);
        for (auto& c : others) kill_child(c);
    }

    // Uses the same SDK, AVD and data folders that SetUp gives to `shared`, so a launch made here
    // and a later stop look at the same places.
    EmulatorLaunchOptions options(AndroidImage image = AndroidImage::android_34) {
        EmulatorLaunchOptions o;
        o.sdk_root = fake.sdk_root();
        o.avd_home = avd_home;
        o.data_root = data_root;
        o.emulator_prefs.image = image;
        o.gpu = "auto";
        return o;
    }

    os::Child launch(AndroidImage image = AndroidImage::android_34) {
        auto child = launch_emulator(options(image));
        if (!child) ADD_FAILURE() << child.error();
        return std::move(*child);
    }

    // Changes the settings only. An emulator already running keeps the image it was launched with,
    // which is how tests make the two disagree.
    void set_image(AndroidImage image) { shared->prefs.lock()->emulator.image = image; }

    // The folder gets a file inside, so a removal has to cope with a folder that is not empty. The
    // path is returned for the later check of whether it still exists.
    os::Path make_snapshot(std::string_view device) {
        auto snap = avd_snapshot_dir(avd_home, device);
        EXPECT_TRUE(os::create_dirs(snap));
        EXPECT_TRUE(os::write_file(snap / "ram.bin", "snapshot"));
        return snap;
    }

    // Holds device_lock for the whole of stop_emulator, not just for its start.
    Status stop(StopTiming timing = {}) {
        std::lock_guard device(shared->device_lock);
        return stop_emulator(*shared, timing);
    }

    // Gives 0 when the serial names no port.
    std::uint16_t port_of(const std::string& serial) { return console_port(serial).value_or(0); }

    // A killed grandchild dies a moment after the kill returns; its port closes then.
    static bool closes_soon(std::uint16_t port) {
        return orvane::testing::wait_until([port] { return console_port_closed(port); }, 10s);
    }

    // Waits until the fake has published the port under this serial. If that never happens the
    // test is marked failed but goes on with port 0.
    std::uint16_t helper_port(const std::string& serial) {
        auto v = fake.wait_var("helper_port:" + serial);
        EXPECT_TRUE(v) << "helper of " << serial << " never started";
        return static_cast<std::uint16_t>(std::stoi(v.value_or("0")));
    }
};

TEST_F(EmulatorProcess, LaunchSendsBothStreamsToOneFreshLog) {
    // Old content must be gone afterwards: the exact comparison of the log below would fail if the
    // launch appended to it.
    ASSERT_TRUE(os::write_file(data_root / "emulator.log", "an older run's log, longer than the new one\n"));
    fake.set_scenario({{"emulator",
                        {{"register", false},
                         {"exit_after_ms", 0},
                         {"output",
                          {{{"stream", "stdout"}, {"text", "INFO    | one\n"}},
                           {{"stream", "stderr"}, {"text", "ERROR   | two\n"}},
                           {{"stream", "stdout"}, {"text", "INFO    | three\n"}},
                           {{"stream", "stderr"}, {"text", "FATAL   | four\n"}}}}}}});
    auto o = options(AndroidImage::android_30);
    o.cold = true;
    auto child = launch_emulator(o);
    ASSERT_TRUE(child) << child.error();
    // The log is complete only once the process has ended, so it is read after this wait.
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());

    std::string log = os::read_file(data_root / "emulator.log").value_or("");
    // The lines alternate between the streams, so this also proves that neither stream overwrites
    // the other and that their order is kept.
    EXPECT_EQ(log, "INFO    | one\nERROR   | two\nINFO    | three\nFATAL   | four\n");
    // The first error line wins: "two" is reported, not the later FATAL "four", and without its
    // level prefix.
    EXPECT_EQ(find_log_error(log), std::optional<std::string_view>("two"));

    auto journal = fake.journal();
    // One entry means that the launch ran the emulator and made no adb call.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["args"].get<Args>(), emulator_args(o));
    EXPECT_EQ(journal[0]["env"], (json{{"ANDROID_HOME", os::path_text(fake.sdk_root())},
                                       {"ANDROID_SDK_ROOT", os::path_text(fake.sdk_root())},
                                       {"ANDROID_AVD_HOME", os::path_text(avd_home)},
                                       {"ANDROID_EMULATOR_WAIT_TIME_BEFORE_KILL", "15"}}));
}

TEST_F(EmulatorProcess, LaunchFailuresGiveTheSystemsText) {
    fake.set_scenario(json::object());
    auto o = options();
    // Neither level of this path exists, so the log cannot be opened. The launch has to report
    // that rather than create the folders.
    o.data_root = dir.path() / "missing" / "folder";
    auto no_log = launch_emulator(o);
    ASSERT_FALSE(no_log);
    EXPECT_NE(no_log.error().find("(os error"), std::string::npos) << no_log.error();

    TempDir empty_sdk;
    // The emulator folder exists but is empty, so what is missing is the file. That is error 2 on
    // both Windows and POSIX, while a missing folder would be error 3 on Windows.
    ASSERT_TRUE(os::create_dirs(empty_sdk.path() / "emulator"));
    o = options();
    o.sdk_root = empty_sdk.path();
    auto no_program = launch_emulator(o);
    ASSERT_FALSE(no_program);
    EXPECT_TRUE(no_program.error().ends_with("(os error 2)")) << no_program.error();
}

TEST_F(EmulatorProcess, FindSerialReadsDevicesAndAsksEachEmulator) {
    fake.set_scenario(
        {{"rules",
          {{{"args", {"devices"}},
            {"stdout",
             "List of devices attached\n192.168.1.5:5555\tdevice\nemulator-\tdevice\nemulator-5554 device\n"
             "emulator-5556\toffline\r\nemulator-5558\tdevice\n\n"}},
           {{"args", {"-s", "emulator-5556", "emu", "avd", "name"}}, {"stdout", "AndroidOrvane_API30\r\nOK\r\n"}},
           {{"args", {"-s", "emulator-5558", "emu", "avd", "name"}}, {"stdout", "  AndroidOrvane_API34 \nOK\n"}}}},
         {"default", {{"stderr", "error: no such device\n"}, {"exit", 1}}}});
    // No device answers with this name, which forces the search through the entire list. The first
    // one asked, "emulator-", fails with exit code 1, and the search still goes on to the next.
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), api35), std::nullopt);
    // The network device is not asked, nor is "emulator-5554", whose line has a space where the
    // others have a tab. The offline one is. This is checked before the searches below add calls
    // of their own.
    EXPECT_EQ(fake.calls("adb"), (std::vector<Args>{{"devices"},
                                 {"-s", "emulator-", "emu", "avd", "name"},  // 9 characters: asked
                                 {"-s", "emulator-5556", "emu", "avd", "name"},
                                 {"-s", "emulator-5558", "emu", "avd", "name"}}));
    // The state after the tab is not looked at; the answer is trimmed.
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), "AndroidOrvane_API30"), "emulator-5556");
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), api34), "emulator-5558");

    // The list names a device, but adb exits with 1, and the result must be no serial.
    fake.set_scenario({{"rules", {{{"args", {"devices"}}, {"stdout", "emulator-5554\tdevice\n"}, {"exit", 1}}}}});
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), api34), std::nullopt);
}

TEST_F(EmulatorProcess, FindSerialOfARunningEmulator) {
    fake.set_scenario({{"emulator", json::object()}});
    others.push_back(launch());
    // The search may only start once the emulator has shown up, or it could miss it.
    auto serial = fake.wait_device();
    ASSERT_TRUE(serial);
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), api34), serial);
    EXPECT_EQ(find_emulator_serial(fake.sdk_root(), api35), std::nullopt);
}

TEST_F(EmulatorProcess, StopWithTheRememberedSerial) {
    fake.set_scenario({{"emulator", json::object()}});
    auto child = launch();
    auto serial = fake.wait_device();
    ASSERT_TRUE(serial);
    auto snap = make_snapshot(api34);
    // With both the serial and the child remembered, the stop needs no search; the loop at the end
    // checks that "devices" was never asked.
    shared->device_serial.set(*serial);
    shared->emulator_child.set(std::move(child));

    ASSERT_TRUE(stop());
    EXPECT_EQ(shared->device_serial.get(), std::nullopt);
    EXPECT_FALSE(shared->emulator_child.lock()->has_value());
    EXPECT_TRUE(console_port_closed(port_of(*serial)));
    EXPECT_TRUE(os::exists(snap));  // a clean stop keeps the quick-boot snapshot
    auto calls = fake.calls("adb");
    EXPECT_EQ(calls.back(), (Args{"-s", *serial, "emu", "kill"}));
    for (const auto& c : calls) EXPECT_NE(c, Args{"devices"});
}

TEST_F(EmulatorProcess, StopFindsTheSerialAndRemovesThatDevicesSnapshot) {
    // Another emulator runs first; ours was started by an earlier run and the
    // settings have moved on to another image since.
    fake.set_scenario({{"emulator", json::object()}});
    os::ProcessSpec foreign;
    // Started directly, because launch_emulator works from an AndroidImage and this device name
    // belongs to none used here.
    foreign.program = fake.sdk_root() / "emulator" / ("emulator" + std::string(os::host().exe_suffix));
    foreign.args = {"-avd", "Pixel_7_API_34"};
    foreign.output = os::Stdio::discard;
    auto other = os::Child::spawn(foreign);
    ASSERT_TRUE(other);
    others.push_back(std::move(*other));
    // Waiting for the first emulator before launching the second fixes the order: serials[0] is
    // the foreign one and serials[1] is ours.
    ASSERT_EQ(fake.wait_devices(1).size(), 1u);
    others.push_back(launch(AndroidImage::android_34));
    auto serials = fake.wait_devices(2);
    ASSERT_EQ(serials.size(), 2u);
    // From here `shared` holds no serial and no child, and its settings name API35. The stop still
    // has to recognise the running API34 device as ours.
    set_image(AndroidImage::android_35);
    auto ours = make_snapshot(api34);
    auto current = make_snapshot(api35);

    ASSERT_TRUE(stop());
    EXPECT_TRUE(console_port_closed(port_of(serials[1])));
    // The foreign emulator must keep running, since its device name is not one of ours.
    EXPECT_FALSE(console_port_closed(port_of(serials[0])));
    EXPECT_FALSE(os::exists(ours));
    EXPECT_TRUE(os::exists(current));
    auto calls = fake.calls("adb");
    EXPECT_EQ(calls.back(), (Args{"-s", serials[1], "emu", "kill"}));
}

TEST_F(EmulatorProcess, StopAChildWithoutASerialEndsItsWholeTree) {
    fake.set_scenario({{"emulator", {{"register", false}, {"helper", true}}}});
    shared->emulator_child.set(launch());
    auto serial = fake.wait_device();
    ASSERT_TRUE(serial);
    auto helper = helper_port(*serial);
    // Shows that the helper is listening now; without this, finding its port closed after the stop
    // would prove nothing.
    ASSERT_TRUE(testing::port_accepts(helper));
    auto snap = make_snapshot(api34);

    ASSERT_TRUE(stop());
    EXPECT_FALSE(shared->emulator_child.lock()->has_value());
    EXPECT_TRUE(console_port_closed(port_of(*serial)));
    EXPECT_TRUE(closes_soon(helper));  // nothing of the emulator's tree survives
    EXPECT_FALSE(os::exists(snap));
    // The serial was deliberately not put into `shared`. One search finds nothing, no "emu kill"
    // is sent, and the child is ended through its process instead.
    EXPECT_EQ(fake.calls("adb"), (std::vector<Args>{{"devices"}}));
}

TEST_F(EmulatorProcess, StopOfAnEmulatorThatIgnoresKillTimesOut) {
    fake.set_scenario({{"emulator", {{"kill", "ignore"}, {"helper", true}}}});
    shared->emulator_child.set(launch(AndroidImage::android_34));
    auto serial = fake.wait_device();
    ASSERT_TRUE(serial);
    auto helper = helper_port(*serial);
    shared->device_serial.set(*serial);
    set_image(AndroidImage::android_35);  // changed since the launch
    auto stopped = make_snapshot(api34);
    auto current = make_snapshot(api35);

    // The fake ignores the kill command, so the stop can only end by running out of the time given
    // here.
    auto r = stop({std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), stop_timed_out_text);
    // A timeout is reported as an error, yet the cleanup is complete: serial and child are
    // forgotten, the process tree is gone, and the snapshot of the launched device is removed, not
    // that of the current settings.
    EXPECT_EQ(shared->device_serial.get(), std::nullopt);
    EXPECT_FALSE(shared->emulator_child.lock()->has_value());
    EXPECT_TRUE(console_port_closed(port_of(*serial)));
    EXPECT_TRUE(closes_soon(helper));
    EXPECT_FALSE(os::exists(stopped));
    EXPECT_TRUE(os::exists(current));
}

// "emulator-" has no number, "emulator-70000" is above the highest port, 65535, and "emulator-abc"
// is not numeric. In each case there is no console port to watch.
TEST_F(EmulatorProcess, StopWithASerialThatNamesNoPort) {
    fake.set_scenario({{"emulator", {{"register", false}, {"exit_after_ms", 300}}}});
    // (How a port is read from a serial is a table of its own, in the unit tests.)
    for (const char* serial : {"emulator-", "emulator-70000"}) {
        SCOPED_TRACE(serial);
        // No child: nothing to wait for.
        shared->device_serial.set(std::string(serial));
        ASSERT_TRUE(stop());
        EXPECT_EQ(shared->device_serial.get(), std::nullopt);
    }
    // A child: the stop waits until it has exited (here on its own).
    auto snap = make_snapshot(api34);
    shared->emulator_child.set(launch());
    shared->device_serial.set(std::string("emulator-abc"));
    ASSERT_TRUE(stop());
    EXPECT_FALSE(shared->emulator_child.lock()->has_value());
    // The child exited by itself after 300 ms, which counts as a clean stop even without a port,
    // so the snapshot stays.
    EXPECT_TRUE(os::exists(snap));
    // The kill command is still sent, with the serial exactly as remembered.
    EXPECT_EQ(fake.calls("adb").back(), (Args{"-s", "emulator-abc", "emu", "kill"}));
}

TEST_F(EmulatorProcess, StopWithNothingRunning) {
    fake.set_scenario(json::object());
    // No image is set here, so this relies on default_prefs() selecting android_34.
    auto snap = make_snapshot(api34);
    ASSERT_TRUE(stop());
    EXPECT_FALSE(os::exists(snap));  // nothing remembered: the current image's snapshot goes
    EXPECT_EQ(fake.calls("adb"), (std::vector<Args>{{"devices"}}));
}

TEST(ConsolePortClosed, SeesAListener) {
    // Port 0 lets the system choose a free port; the real number is read before the listener is
    // closed.
    auto l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(l);
    auto port = l->port();
    EXPECT_FALSE(console_port_closed(port));
    l->close();
    EXPECT_TRUE(console_port_closed(port));
}

}  // namespace
}  // namespace orvane
