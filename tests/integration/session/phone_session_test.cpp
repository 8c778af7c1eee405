// One run of the phone session against the fake tool as adb and emulator:
// the reconnect and restart shortcuts, the boot wait and its two retries, an
// emulator that exits while its device is listed, the time-out on a clock of
// the test's own, the classification of an exit, and a full run up to the
// display.
#include <gtest/gtest.h>

#include "android/emulator_exit.hpp"
#include "integration/session/session_app.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using namespace testing;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// Used both to find the snapshot directory and to check or pass `-avd`; an emulator started by a
// test must carry this name for the session to take it as its own device.
constexpr const char* kAvd = "AndroidOrvane_API34";

// An emulator the test starts itself (not the session's child).
os::Child start_emulator(SessionApp& s, std::vector<std::string> args) {
    // Runs the same fake program a session would launch, so the process also appears in
    // launches(). Tests that use it have to subtract it from their count and end it with
    // kill_child.
    os::ProcessSpec spec;
    spec.program = s.fake.sdk_root() / "emulator" / ("emulator" + std::string(os::host().exe_suffix));
    spec.args = std::move(args);
    spec.output = os::Stdio::discard;
    spec.own_group = true;
    auto child = os::Child::spawn(spec);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one. The caller gets an empty Child on failure.
    EXPECT_TRUE(child) << child.error().text;
    return child ? std::move(*child) : os::Child();
}

// Services whose display ends at once without error, showing `shown`.
SessionServices quick_display(SessionApp& s, std::string* shown = nullptr) {
    auto svc = session_services(s.app());
    // The lambda keeps a copy of the pointer, so the string behind `shown` must outlive the run.
    // Null means the caller does not care which serial was shown.
    svc.run_display = [shown](const shell::App&, const std::string& serial, const shell::Channel&,
                              const shell::Channel&) -> Status {
        if (shown) *shown = serial;
        return {};
    };
    return svc;
}

// The AVD files as the run will find them: unchanged, so no cold boot is forced.
void write_current_avd(SessionApp& s) {
    // The preferences are normalized before writing, so the files match what a run would write
    // itself. Call this after any change to the preferences, or the run finds a difference and
    // boots cold.
    EmulatorPrefs prefs = normalize_emulator_prefs(s.shared().prefs.lock()->emulator);
    ASSERT_TRUE(write_avd_files(s.avd_home(), prefs));
}

// The run blocks for as long as its display lasts, so it has a thread of its own while the test
// waits for the stream socket, checks the shared state and then ends the display from outside.
TEST(PhoneSession, FullRunBootsSetsUpAndHandsTheSerialToTheDisplay) {
    SessionApp s;
    s.fake.set_scenario(scenario_with({}, {{"emulator", {{"boot_ms", 1500}}}}));
    TestPage page(s.test().router(), "phone");
    // Registered before the run starts, because the first stage checked below is sent at its very
    // beginning.
    page.listen("stage");

    std::promise<Status> done;
    std::thread runner([&] { done.set_value(s.run()); });
    // The display publishes its socket; ending it ends the run.
    orvane::testing::wait_until([&] { return s.shared().stream_socket.lock()->has_value(); }, 60s);
    auto serial = s.fake.devices();
    ASSERT_EQ(serial.size(), 1u);
    EXPECT_EQ(s.shared().device_serial.get(), serial[0]);
    { std::lock_guard lock(s.log.mutex); EXPECT_EQ(s.log.displays, std::vector<std::string>{serial[0]}); }
    (void)(*s.shared().stream_socket.lock())->shutdown();
    runner.join();
    auto result = done.get_future().get();
    // A display whose socket is shut down ends with an error, and the run passes it on.
    EXPECT_FALSE(result);

    // A new device: "host" for auto, cold since config.ini was created.
    auto launches = s.launches();
    // A single launch shows that a normal boot triggers neither of the retries.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(arg_after(launches[0], "-avd"), kAvd);
    EXPECT_EQ(arg_after(launches[0], "-gpu"), "host");
    EXPECT_TRUE(has_arg(launches[0], "-no-snapshot-load"));
    auto stages = stage_texts(page);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front(), "正在启动 Android…");
    EXPECT_EQ(stages.back(), "正在准备奥凡桌面…");
    // Device set-up ran before the home app.
    auto adb = device_calls(s.fake.calls("adb"));
    EXPECT_NE(std::find(adb.begin(), adb.end(), Args{"shell", "cmd", "wifi", "set-wifi-enabled", "enabled"}), adb.end());
}

TEST(PhoneSession, ReconnectWithoutASerial) {
    SessionApp s;
    s.fake.set_scenario(scenario_with({}));
    TestPage page(s.test().router(), "phone");
    page.listen("stage");
    page.listen("reset-stream");
    // The flags of run() are restart, reconnect and prepare, in that order. In a SessionRequest
    // reconnect is the second field and restart the fourth.
    auto r = s.run(false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "手机尚未连接");
    auto first = page.next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "reset-stream");
    EXPECT_EQ(stage_texts(page), std::vector<std::string>{"正在应用新画面流参数…"});
    // Reconnect does not search for a device: without a stored serial it fails before adb or the
    // emulator is touched.
    EXPECT_TRUE(s.fake.calls("adb").empty());
    EXPECT_TRUE(s.launches().empty());

    // With a serial the display runs again at once, nothing else.
    s.shared().device_serial.set("emulator-5554");
    SessionRequest req{s.shared(), true, s.app(), false, PhoneState::idle, false, {}, {}};
    std::string seen;
    EXPECT_TRUE(run_phone_session(req, quick_display(s, &seen)));
    EXPECT_EQ(seen, "emulator-5554");
    EXPECT_TRUE(s.fake.calls("adb").empty());
}

// Each exit uses up one way out: the launch from the snapshot, then a cold boot with the same GPU
// mode, then `auto`, still cold. Only the third exit is reported as an error.
TEST(PhoneSession, HostThenColdBootThenAutoThenClassify) {
    SessionApp s;
    // With changed or missing AVD files the first launch would already be cold, and the snapshot
    // retry would not be seen.
    write_current_avd(s);
    auto snapshot = avd_snapshot_dir(s.avd_home(), kAvd);
    // Stands in for a saved snapshot; the check further down expects the cold-boot retry to have
    // removed it.
    ASSERT_TRUE(os::create_dirs(snapshot));
    // `register` false keeps the device out of the adb list, so each launch ends by its exit after
    // 200 ms and never by a finished boot.
    s.fake.set_scenario(scenario_with(
        {}, {{"emulator",
              {{"register", false},
               {"exit_after_ms", 200},
               {"exit", 3},
               {"output", {{{"stream", "stderr"}, {"text", "INFO | starting\nERROR | host GPU went away\n"}}}}}}}));
    TestPage page(s.test().router(), "phone");
    page.listen("stage");

    auto r = s.run();
    ASSERT_FALSE(r);
    // The reason is the text of the log's ERROR line without its prefix; the INFO line is left
    // out.
    EXPECT_EQ(r.error(), "模拟器已退出（exit code: 3）。\nhost GPU went away");
    auto launches = s.launches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(arg_after(launches[0], "-gpu"), "host");
    EXPECT_FALSE(has_arg(launches[0], "-no-snapshot-load"));
    EXPECT_EQ(arg_after(launches[1], "-gpu"), "host");
    EXPECT_TRUE(has_arg(launches[1], "-no-snapshot-load"));
    EXPECT_EQ(arg_after(launches[2], "-gpu"), "auto");
    EXPECT_TRUE(has_arg(launches[2], "-no-snapshot-load"));
    EXPECT_FALSE(os::exists(snapshot));
    // The log of each failed try is kept under a name of its own, the snapshot launch in the first
    // file and the host launch in the second, so the next launch does not overwrite it.
    for (const char* kept : {"emulator-snapshot.log", "emulator-host.log"}) {
        EXPECT_NE(os::read_file(s.data_root() / kept).value_or("").find("host GPU went away"), std::string::npos)
            << kept;
    }
    auto stages = stage_texts(page);
    std::vector<std::string> retries;
    for (const auto& t : stages) {
        // Progress messages may come between the retries depending on timing, so only texts that
        // mention the snapshot or graphics are compared.
        if (t.find("快照") != std::string::npos || t.find("图形") != std::string::npos) retries.push_back(t);
    }
    EXPECT_EQ(retries, (std::vector<std::string>{"快照恢复失败，正在冷启动 Android（约需 30–60 秒）…",
                                                 "正在自动选择图形渲染模式…"}));
    // The exited child stays recorded.
    EXPECT_TRUE(s.shared().emulator_child.lock()->has_value());
}

// The snapshot retry needs quick boot and the graphics retry needs the automatic GPU mode. With
// both ruled out the first exit is final.
TEST(PhoneSession, WithoutQuickBootOrAutoGpuNoRetryIsArmed) {
    SessionApp s;
    s.set_emulator([](EmulatorPrefs& p) {
        p.quick_boot = false;
        p.gpu_mode = GpuMode::swiftshader_indirect;
    });
    s.fake.set_scenario(scenario_with({}, {{"emulator", {{"register", false}, {"exit_after_ms", 100}, {"exit", 1}}}}));
    auto r = s.run();
    ASSERT_FALSE(r);
    // The fake prints nothing here, so there is no line to quote and the message points to the log
    // file instead.
    EXPECT_EQ(r.error(), "模拟器已退出（exit code: 1）。请查看 emulator.log。");
    auto launches = s.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(arg_after(launches[0], "-gpu"), "swiftshader_indirect");
    EXPECT_TRUE(has_arg(launches[0], "-no-snapshot-save"));
}

TEST(PhoneSession, AccelerationErrorAsksForVirtualisation) {
    SessionApp s;
    // Both retries are switched off so that the first exit goes straight to classification.
    s.set_emulator([](EmulatorPrefs& p) {
        p.quick_boot = false;
        p.gpu_mode = GpuMode::host;
    });
    // A log with a byte that is not UTF-8 before the line that matters.
    s.fake.set_scenario(scenario_with(
        {}, {{"emulator",
              {{"register", false},
               {"exit_after_ms", 100},
               {"exit", 1},
               {"output",
                {{{"stream", "stdout"}, {"hex", "49 4e 46 4f 20 7c 20 b2 e2 0a"}},
                 {{"stream", "stderr"},
                  {"text", "FATAL | x86_64 emulation currently requires hardware acceleration! WHPX\n"}}}}}}}));
    TestPage page(s.test().router(), "phone");
    page.listen("accel-required");
    auto r = s.run();
    ASSERT_FALSE(r);
    // The advice depends on the computer running the test, so the expected text is built by the
    // classifier from the same host data and not written out here.
    const AccelHost host = accel_host();
    auto expected = classify_emulator_exit("FATAL | WHPX\n", {1, 0}, "", host);
    EXPECT_EQ(r.error(), expected.text);
    auto e = page.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, "accel-required");
    // The page receives the firmware's virtualization state along with the event, again as this
    // computer reports it.
    EXPECT_EQ(e->second, json(host.firmware_virtualization));
}

TEST(PhoneSession, ChildExitsWhileItsDeviceIsListed) {
    SessionApp s;
    write_current_avd(s);
    // The launched child leaves after a while; another process of the same
    // device (started by the test) is listed by then and finishes booting.
    s.fake.set_scenario(scenario_with(
        {{{"role", "emulator"}, {"args", {"**", "-other"}}, {"run", true},
          {"emulator", {{"boot_ms", 10000}, {"register", true}, {"exit_after_ms", 3600000}}}}},
        {{"emulator", {{"register", false}, {"exit_after_ms", 2000}, {"exit", 5}}}}));
    // Written by the starter thread and read only after join(), which is what makes the unguarded
    // access correct.
    os::Child other;
    std::thread starter([&] {
        // The second emulator must wait for the session's launch. If it were listed earlier, the
        // run would reuse it and start no child at all.
        orvane::testing::wait_until([&] { return !s.launches().empty(); }, 20s);
        other = start_emulator(s, {"-avd", kAvd, "-other"});
    });
    SessionRequest req{s.shared(), false, s.app(), false, PhoneState::idle, false, {}, {}};
    std::string shown;
    auto r = run_phone_session(req, quick_display(s, &shown));
    // The launched child leaves after 2 s while the other device needs 10 s to boot, so the exit
    // falls in the time when a device is listed but not ready. The run has to keep waiting for
    // that device.
    starter.join();
    EXPECT_TRUE(r) << r.error();
    auto devices = s.fake.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(shown, devices[0]);
    // One launch only: the exit was not a failure to retry, and the child was dropped.
    auto launches = s.launches();
    EXPECT_EQ(std::count_if(launches.begin(), launches.end(), [](const Args& a) { return !has_arg(a, "-other"); }), 1);
    // In HostThenColdBootThenAutoThenClassify the exited child stays recorded; here the run
    // succeeded on another process, so the record has to be empty.
    EXPECT_FALSE(s.shared().emulator_child.lock()->has_value());
    // This process belongs to the test, not to the session, so the test has to end it.
    kill_child(other);
}

TEST(PhoneSession, TimesOutAfter210SecondsWithProgressEveryFive) {
    SessionApp::Options o;
    FakeClock clock;
    // The clock is captured by reference and declared before `s`, so it is destroyed after the
    // session that uses it.
    o.adjust = [&](SessionServices& svc, SessionApp&) { svc.clock = clock.clock(); };
    SessionApp s(o);
    // No exit time is given: the emulator runs on without being listed, which leaves the time-out
    // as the only way to end.
    s.fake.set_scenario(scenario_with({}, {{"emulator", {{"register", false}}}}));
    TestPage page(s.test().router(), "phone");
    page.listen("stage");
    auto r = s.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Android 在等待连接时超时。请重新连接，或退出奥凡后再打开。");
    // The clock moves in passes of 0.85 s: 247 passes make 209.95 s and 248 make 210.8 s, so the
    // limit is overrun by less than a second.
    EXPECT_GE(clock.ms(), 210000);
    EXPECT_LT(clock.ms(), 211000);
    auto stages = stage_texts(page);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "正在启动 Android…");
    const std::string prefix = "正在冷启动 Android，请稍候…（已耗时 ";  // a new device boots cold
    long long last = 0;
    for (std::size_t i = 1; i < stages.size(); ++i) {
        ASSERT_TRUE(stages[i].starts_with(prefix)) << stages[i];
        // Reads the digits after the prefix and stops at the space before the unit, so "5 秒）"
        // gives 5.
        long long sec = std::stoll(stages[i].substr(prefix.size()));
        EXPECT_TRUE(stages[i].ends_with(" 秒）"));
        EXPECT_GE(sec, last + 5);
        // Seconds are cut off, not rounded. If six passes, 5.1 s, lie between reports, the ninth
        // at 45.9 s shows 45 and the tenth at 51.0 s shows 51, a step of six.
        EXPECT_LE(sec, last + 6);  // passes of 0.85 s
        last = sec;
    }
    // The range in the loop would also accept 6; the first report comes in the pass at 5.1 s and
    // must show 5.
    EXPECT_EQ(std::stoll(stages[1].substr(prefix.size())), 5);
    EXPECT_GE(last, 205);
    EXPECT_LT(last, 210);
    // The emulator keeps running.
    auto& child = *s.shared().emulator_child.lock();
    ASSERT_TRUE(child.has_value());
    // An empty inner value means that the process has not exited: a time-out gives up the wait but
    // does not kill the emulator.
    auto polled = child->try_wait();
    ASSERT_TRUE(polled);
    EXPECT_FALSE(polled->has_value());
}

TEST(PhoneSession, RunningEmulatorIsReusedWithoutLaunching) {
    SessionApp s;
    s.fake.set_scenario(scenario_with({}, {{"emulator", json::object()}}));
    os::Child running = start_emulator(s, {"-avd", kAvd});
    // The device has to be listed before the run starts, otherwise the session would find nothing
    // to reuse and launch its own.
    auto serial = s.fake.wait_device();
    ASSERT_TRUE(serial);
    SessionRequest req{s.shared(), false, s.app(), false, PhoneState::idle, false, {}, {}};
    EXPECT_TRUE(run_phone_session(req, quick_display(s)));
    EXPECT_EQ(s.launches().size(), 1u);  // only the test's own
    EXPECT_EQ(s.shared().device_serial.get(), serial);
    kill_child(running);
}

TEST(PhoneSession, OnlyAOneAnswerEndsTheBootWait) {
    const Args booted = {"shell", "getprop", "sys.boot_completed"};
    // Two answers of each kind, then "1": the wait must ask three times.
    for (const char* answer : {"0\n", "\n", "true\n", "10\n", "01\n", "1.0\n"}) {
        SCOPED_TRACE(json(answer).dump());
        SessionApp s;
        s.fake.set_scenario(scenario_with({adb_rule(booted, {{"times", 2}, {"stdout", answer}}),
                                           adb_rule(booted, {{"stdout", " 1 \n"}})},
                                          {{"emulator", json::object()}}));
        os::Child running = start_emulator(s, {"-avd", kAvd});
        auto serial = s.fake.wait_device();
        ASSERT_TRUE(serial);
        FakeClock clock;
        auto svc = quick_display(s);
        svc.clock = clock.clock();
        SessionRequest req{s.shared(), false, s.app(), false, PhoneState::idle, false, {}, {}};
        EXPECT_TRUE(run_phone_session(req, svc));
        auto adb = device_calls(s.fake.calls("adb"));
        EXPECT_EQ(std::count(adb.begin(), adb.end(), booted), 3);
        kill_child(running);
    }
}

// Without the SDK and without `prepare` the run stops before it writes AVD files, launches
// anything or starts a download.
TEST(PhoneSession, NotPreparedRefusesWithoutDownloading) {
    SessionApp::Options o;
    o.sdk_ready = false;
    SessionApp s(o);
    s.fake.set_scenario(scenario_with({}));
    auto r = s.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "请先准备安卓环境");
    EXPECT_EQ(s.log.prepares, 0);
    EXPECT_FALSE(os::exists(s.avd_home()));
    EXPECT_TRUE(s.launches().empty());

    // With `prepare` the download runs and its error ends the run.
    r = s.run(false, false, true);
    ASSERT_FALSE(r);
    // This is the error of the harness's own prepare step, so seeing it unchanged shows that the
    // run passes it through.
    EXPECT_EQ(r.error(), "no download here");
    EXPECT_EQ(s.log.prepares, 1);
}

TEST(PhoneSession, RestartRunThatFailsBeforeBootKeepsTheRestartPending) {
    SessionApp::Options o;
    o.sdk_ready = false;
    SessionApp s(o);
    s.fake.set_scenario(scenario_with({}));
    TestPage page(s.test().router(), "phone");
    page.listen("stage");
    page.listen("reset-stream");
    // Starts as idle so that restart_pending below can only have been written by the run.
    PhoneState final_state = PhoneState::idle;
    // A restart prepares the SDK even without `prepare`.
    auto r = s.run(true, false, false, &final_state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no download here");
    EXPECT_EQ(s.log.prepares, 1);
    // The restart has not reached a boot, so the request stays pending and is not lost with the
    // failed run. RestartRunStopsTheEmulatorAndBootsCold covers the opposite case.
    EXPECT_EQ(final_state, PhoneState::restart_pending);
    EXPECT_EQ(s.shared().phone_state.get(), PhoneState::active);  // set after the stop
    auto e = page.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, "reset-stream");
    EXPECT_EQ(stage_texts(page), std::vector<std::string>{"正在重启 Android…"});
}

TEST(PhoneSession, RestartRunStopsTheEmulatorAndBootsCold) {
    SessionApp s;
    // Keeps the first launch from being cold, so the cold second launch can be put down to the
    // restart alone.
    write_current_avd(s);
    s.fake.set_scenario(scenario_with({}, {{"emulator", json::object()}}));
    // A first run leaves its emulator running (its display fails at once).
    SessionRequest first{s.shared(), false, s.app(), false, PhoneState::idle, false, {}, {}};
    auto svc = session_services(s.app());
    // Failing in the display comes after the boot, so the run ends with an error while its
    // emulator keeps running for the next request to stop.
    svc.run_display = [](const shell::App&, const std::string&, const shell::Channel&, const shell::Channel&) -> Status {
        return err("display failed");
    };
    ASSERT_FALSE(run_phone_session(first, svc));
    auto old_serial = s.fake.devices();
    ASSERT_EQ(old_serial.size(), 1u);

    SessionRequest again{s.shared(), false, s.app(), true, PhoneState::idle, false, {}, {}};
    auto r = run_phone_session(again, svc);
    // The same display error again means that the second run got through stop, launch and boot.
    EXPECT_EQ(r.error(), "display failed");
    // Once the restart has booted it is done, so a later display error does not leave it pending.
    EXPECT_EQ(again.final_state, PhoneState::idle);
    auto launches = s.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_FALSE(has_arg(launches[0], "-no-snapshot-load"));
    EXPECT_TRUE(has_arg(launches[1], "-no-snapshot-load"));
    // The first emulator's console port, derived from its serial, must be closed. Two launches
    // alone would not show that the old process was stopped.
    EXPECT_FALSE(testing::port_accepts(console_port(old_serial[0]).value_or(0)));
}

// A restart start (phone_state restart_pending) whose run fails. Where the
// run's emulator is left booting (the boot wait timed out, the look at the
// child failed) the restart is no longer pending, so the next start reuses
// that emulator instead of stopping it and cold-booting again into the same
// time-out. Where no emulator of the run is left (it exited, a retry launch
// failed) the restart stays pending.
TEST(PhoneSession, AFailedRestartKeepsTheRestartPendingOnlyWhenNoEmulatorIsLeft) {
    struct Case {
        const char* name;
        json emulator;
        // Runs at the boot wait's first pause; `kept` takes a child the case moves aside.
        std::function<void(SessionApp&, os::Child& kept)> at_first_pause;
        std::string error;  // the run's text; empty: the system's error text of the exit test
        PhoneState after;
    };
    auto wait_child_exit = [](SessionApp& s) {
        ASSERT_TRUE(orvane::testing::wait_until([&] {
            auto child = s.shared().emulator_child.lock();
            if (!*child) return true;
            auto polled = (*child)->try_wait();
            return polled && polled->has_value();
        }, 20s));
    };
    const Case cases[] = {
        {"the boot wait times out", {{"register", false}}, nullptr,
         "Android 在等待连接时超时。请重新连接，或退出奥凡后再打开。", PhoneState::idle},
        {"the exit test of the child fails", {{"register", false}},
         [](SessionApp& s, os::Child& kept) {
             auto child = s.shared().emulator_child.lock();
             kept = std::move(**child);
             *child = os::Child();  // no process behind it: looking at it fails
         },
         "", PhoneState::idle},
        {"the emulator exits", {{"register", false}, {"exit_after_ms", 100}, {"exit", 1}},
         [&](SessionApp& s, os::Child&) { wait_child_exit(s); },
         "模拟器已退出（exit code: 1）。请查看 emulator.log。", PhoneState::restart_pending},
        {"the retry launch fails", {{"register", false}, {"exit_after_ms", 100}, {"exit", 1}},
         [&](SessionApp& s, os::Child&) {
             // Once the first emulator is gone, its log's place holds a folder:
             // the retry cannot open its log and so cannot start.
             wait_child_exit(s);
             ASSERT_TRUE(os::remove_file(s.data_root() / "emulator.log"));
             ASSERT_TRUE(os::create_dirs(s.data_root() / "emulator.log"));
         },
         "", PhoneState::restart_pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        SessionApp::Options o;
        o.adjust = [&](SessionServices& svc, SessionApp&) { svc.clock = clock.clock(); };
        SessionApp s(o);
        // No snapshot retry (a restart boots cold); the GPU retry only in the case that needs one.
        s.set_emulator([&](EmulatorPrefs& p) {
            if (std::string(c.name) != "the retry launch fails") p.gpu_mode = GpuMode::swiftshader_indirect;
        });
        s.fake.set_scenario(scenario_with({}, {{"emulator", c.emulator}}));
        os::Child kept;
        clock.on_sleep([&](int n) {
            if (n == 1 && c.at_first_pause) c.at_first_pause(s, kept);
        });
        s.shared().phone_state.set(PhoneState::restart_pending);
        auto r = start_blocking(s.app(), false, {}, {});
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.error().ends_with(")")) << r.error();  // "... (os error N)"
        }
        EXPECT_EQ(s.shared().phone_state.get(), c.after);
        if (c.after == PhoneState::idle) {
            // The next start reuses the emulator that still boots: no stop, no launch.
            {
                auto recorded = s.shared().emulator_child.lock();
                os::Child& emulator = kept.pid() != 0 ? kept : **recorded;
                auto polled = emulator.try_wait();
                ASSERT_TRUE(polled);
                EXPECT_FALSE(polled->has_value()) << "the emulator was ended";
            }
            if (std::string(c.name) == "the boot wait times out") {
                auto again = start_blocking(s.app(), false, {}, {});
                EXPECT_EQ(again.error(), c.error);
                EXPECT_EQ(s.launches().size(), 1u) << "the next start launched another emulator";
                EXPECT_EQ(s.shared().phone_state.get(), PhoneState::idle);
            }
        } else {
            EXPECT_TRUE(s.shared().emulator_child.lock()->has_value()) << "the exited child stays recorded";
        }
        if (std::string(c.name) == "the retry launch fails") {
            ASSERT_EQ(s.launches().size(), 1u);
            EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
        }
        if (kept.pid() != 0) kill_child(kept);
    }
}

}  // namespace
}  // namespace orvane
