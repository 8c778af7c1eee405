// The phone state through `start` and the commands that change a running
// phone: start_blocking's transitions driven by real restart_phone and
// set_emulator_prefs calls (runs played by a stand-in that streams until its
// socket is shut down), racing starts, a run that throws, and the emulator
// commands' state table row by row.
#include <gtest/gtest.h>

#include <stdexcept>

#include "integration/session/session_app.hpp"
#include "main/emulator_commands.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using namespace testing;
using namespace std::chrono_literals;
using S = PhoneState;

// A one-shot gate (std::latch's waits lose wake-ups in some builds of the
// standard library for Windows).
class Gate {
public:
    // A count of zero or less makes a gate that is open from the start, since wait() only asks for
    // count_ <= 0.
    explicit Gate(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        // The count drops under the same mutex wait() holds while testing it, so no waiter can see
        // the old count and then miss the wake-up. Calls after the gate has opened only push the
        // count below zero, which still reads as open.
        if (--count_ <= 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return count_ <= 0; });
    }
    // The lock is let go between the two steps. That is harmless because the count never rises: if
    // another thread opens the gate in between, wait() returns at once.
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

// The runs start_blocking made: (restart, reconnect) of each.
struct RunLog {
    // Guards runs, which the thread inside start_blocking appends to while the test's thread reads
    // it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, bool>> runs;

    void add(bool restart, bool reconnect) {
        std::lock_guard lock(mutex);
        runs.emplace_back(restart, reconnect);
        cv.notify_all();
    }
    // Hands out a copy, so callers can compare or count the runs without holding the lock against
    // the run being logged.
    std::vector<std::pair<bool, bool>> get() {
        std::lock_guard lock(mutex);
        return runs;
    }
};

// A run as the session makes one, without the emulator: a restart run
// overwrites the state after its stop, then the display streams.
SessionRun streaming_run(RunLog& log) {
    // The returned run keeps a reference to the log, so the log has to outlive every
    // start_blocking call that uses it. The run is logged before it streams, so its entry can be
    // seen before its socket is.
    return [&log](SessionRequest& r) -> Status {
        log.add(r.restart, r.reconnect);
        if (r.restart) r.shared.phone_state.set(S::active);
        return streaming_display(r.shared);
    };
}

// Waits until the n-th run has published its stream socket.
bool wait_streaming(SessionApp& s, RunLog& log, std::size_t n) {
    // Both halves are needed. The count rises before the socket is published, so the count alone
    // could let a test send a command while there is no socket to shut down; a socket alone does
    // not tell which run it belongs to. The count must equal n exactly, so an unexpected extra run
    // makes the wait fail.
    return orvane::testing::wait_until(
        [&] { return log.get().size() == n && s.shared().stream_socket.lock()->has_value(); }, 10s, 5ms);
}

// A command without an answer is recorded as a failure here, and the test goes on with an empty
// object instead of stopping.
json answer_of(SessionApp& s, const std::string& command, const json& args = json::object()) {
    auto r = invoke_direct(s.test(), invoke_handler, command, args);
    EXPECT_TRUE(r.answer_frame) << command;
    return r.answer_frame.value_or(json::object());
}
// The defaults for a missing "ok" are opposite in these two helpers, so that a frame without it
// fails either kind of check: for {} this one gives "<error {}>" and error_text_of gives "<ok>".
json ok_value(const json& frame) { return frame.value("ok", false) ? frame["value"] : json("<error " + frame.dump() + ">"); }
std::string error_text_of(const json& frame) { return frame.value("ok", true) ? "<ok>" : frame["error"].get<std::string>(); }

// The program's own serializer returns text; parsing it makes "emulator" a nested object in the
// arguments rather than a string.
json prefs_arg(const EmulatorPrefs& p) { return {{"emulator", json::parse(emulator_prefs_to_json(p))}}; }

TEST(StartState, TransitionsDrivenByTheCommands) {
    SessionApp s;
    RunLog log;
    TestPage settings(s.test().router(), "settings");
    settings.listen("emulator-status");
    std::promise<Status> done;
    // start_blocking stays in this one call through all the runs below, so it needs its own
    // thread; the promise brings its final result back to the test.
    std::thread start([&] { done.set_value(start_blocking(s.app(), false, {}, {}, streaming_run(log))); });

    ASSERT_TRUE(wait_streaming(s, log, 1));
    EXPECT_EQ(s.shared().phone_state.get(), S::active);

    // A second start is refused at once; the first goes on.
    auto second = start_blocking(s.app(), false, {}, {}, streaming_run(log));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "手机正在连接");

    // Only the stream preset: the display reconnects within the same call.
    EmulatorPrefs p = s.shared().prefs.lock()->emulator;
    // p is a copy that keeps this preset. When the memory is changed further down, p therefore
    // differs from the stored settings in the memory alone, and the restart can only come from
    // that.
    p.stream_preset = StreamPreset::high;
    EXPECT_EQ(ok_value(answer_of(s, "set_emulator_prefs", prefs_arg(p))), "reconnecting");
    // Each command waits for the new run's socket first. Sent earlier, restart_phone could find an
    // active phone without a socket and be refused.
    ASSERT_TRUE(wait_streaming(s, log, 2));

    // The restart button: the emulator restarts within the same call.
    EXPECT_TRUE(ok_value(answer_of(s, "restart_phone")).is_null());
    ASSERT_TRUE(wait_streaming(s, log, 3));

    // A setting that needs a restart.
    p.memory_mib = 3072;
    EXPECT_EQ(ok_value(answer_of(s, "set_emulator_prefs", prefs_arg(p))), "restarting");
    ASSERT_TRUE(wait_streaming(s, log, 4));
    // In order: the plain first run, the reconnect for the stream preset, the restart from the
    // button, the restart for the memory.
    EXPECT_EQ(log.get(), (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}, {true, false}}));

    // Quitting while a request waits: the ended run answers, no run follows.
    {
        // The state is written directly because a command would also shut the socket down, and
        // quitting has to begin before that happens. The braces release the lock before the calls
        // that follow.
        auto state = s.shared().phone_state.lock();
        *state = S::reconnect_requested;
    }
    // Quitting must be marked before the socket is shut down. In the other order the ended run
    // could find the waiting reconnect request and start a fifth run.
    ASSERT_TRUE(s.shared().begin_quitting());
    (void)(*s.shared().stream_socket.lock())->shutdown();
    auto result = done.get_future().get();
    start.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the stream ended");
    EXPECT_EQ(s.shared().phone_state.get(), S::idle);
    EXPECT_EQ(log.get().size(), 4u);
    // The last run was a restart run and failed: the settings window hears of it.
    auto status = settings.next_event();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first, "emulator-status");
    EXPECT_EQ(status->second, "应用失败，请查看手机窗口");
}

TEST(StartState, RestartRequestedWhileConnectingEndsThatRunAtTheDisplay) {
    SessionApp s;
    RunLog log;
    // connecting tells the test that the first run has begun; go_on holds that run before it
    // reaches the display, so the phone stays active with no socket for as long as the checks
    // need.
    Gate connecting(1), go_on(1);
    int n = 0;
    SessionRun run = [&](SessionRequest& r) -> Status {
        log.add(r.restart, r.reconnect);
        if (r.restart) r.shared.phone_state.set(S::active);
        // Only the first run is held; the restart that follows goes straight to its display.
        if (n++ == 0) {
            connecting.count_down();
            go_on.wait();
        }
        return streaming_display(r.shared);
    };
    std::promise<Status> done;
    std::thread start([&] { done.set_value(start_blocking(s.app(), false, {}, {}, run)); });
    connecting.wait();
    // No socket yet: the restart button is told to wait, the settings change is kept.
    EXPECT_EQ(error_text_of(answer_of(s, "restart_phone")), "手机正在连接，请稍后重试。");
    EmulatorPrefs p = s.shared().prefs.lock()->emulator;
    p.cpu_cores = 1;
    EXPECT_EQ(ok_value(answer_of(s, "set_emulator_prefs", prefs_arg(p))), "restarting");
    // The request is checked while the run is still held. Once go_on opens, the restart run sets
    // the state back to active.
    EXPECT_EQ(s.shared().phone_state.get(), S::restart_requested);
    go_on.count_down();
    ASSERT_TRUE(wait_streaming(s, log, 2));
    EXPECT_EQ(log.get(), (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));
    ASSERT_TRUE(s.shared().begin_quitting());
    (void)(*s.shared().stream_socket.lock())->shutdown();
    start.join();
    EXPECT_EQ(s.shared().phone_state.get(), S::idle);
}

TEST(StartState, RestartPendingMakesTheFirstRunARestart) {
    SessionApp s;
    TestPage settings(s.test().router(), "settings");
    settings.listen("emulator-status");
    // The state an idle phone is left in when a restart is asked for: nothing is running to be
    // restarted, so the next start has to do it.
    s.shared().phone_state.set(S::restart_pending);
    std::vector<bool> restarts;
    // The stop fails: the state stays pending, so the next start tries again.
    auto failing_stop = [&](SessionRequest& r) -> Status {
        restarts.push_back(r.restart);
        // final_state is what start_blocking leaves behind when the run is over. A run that does
        // not set it, like fine below, ends in idle.
        r.final_state = S::restart_pending;
        return err("模拟器结束超时，已强制清理状态，请重试。");
    };
    auto r = start_blocking(s.app(), false, {}, {}, failing_stop);
    EXPECT_EQ(r.error(), "模拟器结束超时，已强制清理状态，请重试。");
    EXPECT_EQ(s.shared().phone_state.get(), S::restart_pending);
    auto e = settings.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->second, "应用失败，请查看手机窗口");

    auto fine = [&](SessionRequest& req) -> Status {
        restarts.push_back(req.restart);
        return {};
    };
    EXPECT_TRUE(start_blocking(s.app(), false, {}, {}, fine));
    EXPECT_EQ(s.shared().phone_state.get(), S::idle);
    // The second true shows that the pending restart outlived the failed attempt.
    EXPECT_EQ(restarts, (std::vector<bool>{true, true}));
    // A run without restart or reconnect that fails tells the settings window nothing.
    EXPECT_FALSE(start_blocking(s.app(), false, {}, {}, [](SessionRequest&) -> Status { return err("x"); }));
    // That nothing was sent can only be shown by waiting a while. The wait also covers the
    // successful restart run above, which must not have reported anything either.
    EXPECT_FALSE(settings.next_event(300ms));
}

TEST(StartState, ARunThatThrowsNeverLeavesTheStateActive) {
    SessionApp s;
    auto throwing = [](SessionRequest&) -> Status { throw std::runtime_error("boom"); };
    EXPECT_THROW((void)start_blocking(s.app(), false, {}, {}, throwing), std::runtime_error);
    EXPECT_EQ(s.shared().phone_state.get(), S::idle);

    s.shared().phone_state.set(S::restart_pending);
    auto throwing_after_stop = [](SessionRequest& r) -> Status {
        // Set before the throw, so this also checks that a final state chosen by the run survives
        // an exception and is not replaced by idle.
        r.final_state = S::restart_pending;
        throw std::runtime_error("boom");
    };
    EXPECT_THROW((void)start_blocking(s.app(), false, {}, {}, throwing_after_stop), std::runtime_error);
    EXPECT_EQ(s.shared().phone_state.get(), S::restart_pending);
    // And the next start runs.
    EXPECT_TRUE(start_blocking(s.app(), false, {}, {}, [](SessionRequest&) { return Status{}; }));
}

TEST(StartState, TwoStartsRacingRunOneSession) {
    SessionApp s;
    std::atomic<int> runs{0};
    // both_called lines the two threads up so that their starts overlap. release keeps the
    // accepted run going until the other start has been refused; without it the first could finish
    // early and the second would then rightly run too.
    Gate both_called(2), release(1);
    SessionRun run = [&](SessionRequest&) -> Status {
        ++runs;
        release.wait();
        return {};
    };
    // Sized before the threads start, so each writes its own element and the vector never moves
    // under them.
    std::vector<Status> results(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            both_called.arrive_and_wait();
            results[i] = start_blocking(s.app(), false, {}, {}, run);
            if (!results[i]) release.count_down();  // the refused one lets the other finish
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(static_cast<int>(results[0].ok()) + static_cast<int>(results[1].ok()), 1);
    for (const auto& r : results) {
        if (!r) {
            EXPECT_EQ(r.error(), "手机正在连接");
        }
    }
    EXPECT_EQ(s.shared().phone_state.get(), S::idle);
}

// ---------------------------------------------------------------- the emulator commands

struct Stream {
    SocketPair pair;
    // Reads from the far end of the pair: a shut-down peer gives a successful read of 0 bytes,
    // while an open, silent one runs into the 200 ms timeout, which is an error and counts as not
    // shut down.
    bool shut_down() {
        (void)pair.a.set_recv_timeout(200ms);
        std::uint8_t b;
        auto got = pair.a.recv({&b, 1});
        return got && *got == 0;
    }
};

TEST(EmulatorCommands, SetEmulatorPrefsRowByRow) {
    SessionApp s;
    const EmulatorPrefs stored = s.shared().prefs.lock()->emulator;
    EmulatorPrefs stream_only = stored;
    stream_only.stream_preset = StreamPreset::high;
    EmulatorPrefs restart = stored;
    restart.display_preset = DisplayPreset::sharp;
    EmulatorPrefs blank_kernel = stored;
    // Blanks alone count as no custom kernel, so this must compare equal to the stored settings
    // and save nothing.
    blank_kernel.custom_kernel = "   ";
    // Each row gives the state, new settings and socket before the call, then the state, answer,
    // socket and file after it. A restart outranks a reconnect: in the last row a stream-only
    // change meets restart_requested, so it is saved and the socket shut, but the state stays and
    // the answer is "restarting".
    struct Row {
        S from;
        const EmulatorPrefs* next;
        bool socket;
        S to;
        const char* answer;
        bool shut, saved;
    } rows[] = {
        {S::idle, &stored, false, S::idle, "unchanged", false, false},
        {S::idle, &blank_kernel, false, S::idle, "unchanged", false, false},
        {S::active, &stored, true, S::active, "unchanged", false, false},
        {S::restart_requested, &stored, true, S::restart_requested, "restarting", false, false},
        {S::reconnect_requested, &stored, true, S::reconnect_requested, "reconnecting", false, false},
        {S::idle, &restart, false, S::restart_pending, "saved", false, true},
        {S::restart_pending, &restart, false, S::restart_pending, "saved", false, true},
        {S::idle, &stream_only, false, S::idle, "saved", false, true},
        {S::active, &restart, true, S::restart_requested, "restarting", true, true},
        {S::reconnect_requested, &restart, true, S::restart_requested, "restarting", true, true},
        {S::restart_requested, &restart, true, S::restart_requested, "restarting", true, true},
        {S::active, &stream_only, true, S::reconnect_requested, "reconnecting", true, true},
        {S::active, &stream_only, false, S::reconnect_requested, "reconnecting", false, true},
        {S::reconnect_requested, &stream_only, true, S::reconnect_requested, "reconnecting", true, true},
        {S::restart_requested, &stream_only, true, S::restart_requested, "restarting", true, true},
    };
    const os::Path file = s.data_root() / "prefs.json";
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE("row " + std::to_string(i++));
        // The rows share one application, so settings, state, file and socket are put back for
        // each; otherwise a row that saves would turn the next one into "unchanged".
        s.shared().prefs.lock()->emulator = stored;
        s.shared().phone_state.set(r.from);
        (void)os::remove_file(file);
        Stream stream{socket_pair()};
        // The application gets a duplicate while pair.b stays open here. Merely closing the
        // duplicate would not end the stream at pair.a; only a real shutdown does, and that is
        // what the row checks.
        if (r.socket) s.shared().stream_socket.set(*stream.pair.b.duplicate());
        EXPECT_EQ(ok_value(answer_of(s, "set_emulator_prefs", prefs_arg(*r.next))), r.answer);
        EXPECT_EQ(s.shared().phone_state.get(), r.to);
        EXPECT_EQ(stream.shut_down(), r.shut);
        EXPECT_EQ(os::exists(file), r.saved);
        EXPECT_EQ(s.shared().prefs.lock()->emulator, r.saved ? normalize_emulator_prefs(*r.next) : stored);
        // A shut-down socket stays recorded: the display's clean-up clears it.
        EXPECT_EQ(s.shared().stream_socket.lock()->has_value(), r.socket);
        (void)s.shared().stream_socket.take();
    }
}

TEST(EmulatorCommands, SetEmulatorPrefsChecksFirstThenRefusesWhileQuitting) {
    SessionApp s;
    EmulatorPrefs bad = s.shared().prefs.lock()->emulator;
    // An unsupported core count is reported even though the program is quitting, which shows that
    // the values are checked before the quitting state.
    bad.cpu_cores = 99;
    ASSERT_TRUE(s.shared().begin_quitting());
    EXPECT_EQ(error_text_of(answer_of(s, "set_emulator_prefs", prefs_arg(bad))), "请选择支持的 CPU 核心数和内存。");
    const EmulatorPrefs current = s.shared().prefs.lock()->emulator;  // no lock held across the call
    EXPECT_EQ(error_text_of(answer_of(s, "set_emulator_prefs", prefs_arg(current))), "奥凡正在退出。");
    EXPECT_EQ(error_text_of(answer_of(s, "restart_phone")), "奥凡正在退出。");
    // A number where an object belongs fails with a message naming the argument, not with the
    // quitting text.
    EXPECT_NE(error_text_of(answer_of(s, "set_emulator_prefs", {{"emulator", 5}})).find("emulator"), std::string::npos);
}

TEST(EmulatorCommands, SaveFailureChangesNothing) {
    SessionApp s;
    s.shared().phone_state.set(S::active);
    Stream stream{socket_pair()};
    s.shared().stream_socket.set(*stream.pair.b.duplicate());
    // The save cannot write its temporary file: a folder stands in its way.
    ASSERT_TRUE(os::create_dirs(s.data_root() / "prefs.tmp" / "x"));
    EmulatorPrefs p = s.shared().prefs.lock()->emulator;
    // On an active phone with a socket this change would normally request a restart and shut the
    // stream down. The failed save has to come first and prevent both, and leave the settings in
    // memory as they were.
    p.memory_mib = 4096;
    EXPECT_NE(error_text_of(answer_of(s, "set_emulator_prefs", prefs_arg(p))), "<ok>");
    EXPECT_EQ(s.shared().phone_state.get(), S::active);
    EXPECT_NE(s.shared().prefs.lock()->emulator.memory_mib, 4096);
    EXPECT_FALSE(stream.shut_down());
}

TEST(EmulatorCommands, RestartPhoneRowByRow) {
    SessionApp s;
    TestPage phone(s.test().router(), "phone");
    phone.listen("restart-phone");
    // With no session running, the phone page gets an event so that it can start one; with one
    // running, the socket is shut down instead. Without a socket, active is refused, but
    // reconnect_requested can still be raised to restart_requested. A restart already requested is
    // accepted and changes nothing.
    struct Row {
        S from;
        bool socket, sdk;
        S to;
        const char* error;  // null: the answer is null
        bool shut, event;
    } rows[] = {
        {S::idle, false, true, S::restart_pending, nullptr, false, true},
        {S::restart_pending, false, true, S::restart_pending, nullptr, false, true},
        {S::idle, false, false, S::idle, "请先准备安卓环境。", false, false},
        {S::active, true, true, S::restart_requested, nullptr, true, false},
        {S::active, false, true, S::active, "手机正在连接，请稍后重试。", false, false},
        {S::reconnect_requested, true, true, S::restart_requested, nullptr, true, false},
        {S::reconnect_requested, false, true, S::restart_requested, nullptr, false, false},
        {S::restart_requested, true, true, S::restart_requested, nullptr, false, false},
    };
    const os::Path image = sdk_image_dir(s.fake.sdk_root(), AndroidImage::android_34) / "system.img";
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE("row " + std::to_string(i++));
        // The image file alone decides whether the SDK counts as ready here, so it is made or
        // removed for each row.
        if (r.sdk) s.make_image();
        else (void)os::remove_file(image);
        s.shared().phone_state.set(r.from);
        Stream stream{socket_pair()};
        if (r.socket) s.shared().stream_socket.set(*stream.pair.b.duplicate());
        auto frame = answer_of(s, "restart_phone");
        if (r.error) {
            EXPECT_EQ(error_text_of(frame), r.error);
        } else {
            EXPECT_TRUE(ok_value(frame).is_null()) << frame.dump();
        }
        EXPECT_EQ(s.shared().phone_state.get(), r.to);
        EXPECT_EQ(stream.shut_down(), r.shut);
        // An expected event may take up to 5 s, but a row that expects none costs only 200 ms.
        auto e = phone.next_event(r.event ? 5s : 200ms);
        EXPECT_EQ(e.has_value(), r.event);
        if (e) {
            EXPECT_EQ(e->first, "restart-phone");
        }
        (void)s.shared().stream_socket.take();
    }
}

TEST(EmulatorCommands, RuntimeInfoAndOptions) {
    SessionAppOptions o;
    o.sdk_ready = false;
    SessionApp s(o);
    auto plan = sdk_download_plan(AndroidImage::android_34);
    auto frame = invoke_direct(s.test(), invoke_handler, "runtime_info").answer_frame.value_or(json());
    // adb and the emulator are there (the fakes at their check paths): only
    // the Android 14 x86_64 system image is missing, 1,563,721,130 bytes in
    // the manifest.
    EXPECT_EQ(ok_value(frame), json::array({false, 1563721130}));

    s.make_image();
    for (const auto& a : plan) {
        auto check = s.fake.sdk_root() / os::path_from_utf8(a.check);
        // Only what is still absent gets a one-byte file, so the fake tools and the image are not
        // overwritten. One byte is enough because readiness here depends on the files being
        // present.
        if (!os::exists(check)) {
            ASSERT_TRUE(os::create_dirs(check.parent_path()));
            ASSERT_TRUE(os::write_file(check, "x"));
        }
    }
    frame = invoke_direct(s.test(), invoke_handler, "runtime_info").answer_frame.value_or(json());
    // Comparing the dumped text also fixes the form of the answer: a two-element array with a
    // whole number.
    EXPECT_EQ(frame.value("value", json()).dump(), "[true,0]");

    frame = invoke_direct(s.test(), invoke_handler, "emulator_options").answer_frame.value_or(json());
    auto options = ok_value(frame);
    EXPECT_EQ(options["installed_images"], json::array({"android-34"}));
}

TEST(EmulatorCommands, RecommendationTable) {
    const std::uint64_t gib = 1024 * 1024;  // in KiB
    // The rows agree with these rules: at most 8 cores on offer; a quarter of the processors
    // recommended, rounded down, held between 2 and 4 and never above the offer; memory stepping
    // up at exactly 12 and 16 GiB. So 15 processors with 1 KiB less than 16 GiB give 15 / 4 = 3
    // cores and 3072 MiB.
    struct Row {
        std::uint32_t processors;
        // Empty when the machine's memory is unknown, which gives the smallest option, 2560.
        std::optional<std::uint64_t> kib;
        unsigned max, cores, memory;
    } rows[] = {
        {8, 16 * gib, 8, 2, 4096}, {12, 12 * gib, 8, 3, 3072}, {32, 64 * gib, 8, 4, 4096},
        {1, 8 * gib, 1, 1, 2560},  {2, 12 * gib - 1, 2, 2, 2560}, {16, std::nullopt, 8, 4, 2560},
        {15, 16 * gib - 1, 8, 3, 3072},
    };
    for (const auto& r : rows) {
        auto text = emulator_options_json(r.processors, r.kib, {});
        auto j = json::parse(text);
        EXPECT_EQ(j["max_cpu_cores"], r.max) << text;
        EXPECT_EQ(j["recommended"]["cpu_cores"], r.cores) << text;
        EXPECT_EQ(j["recommended"]["memory_mib"], r.memory) << text;
        EXPECT_EQ(j["installed_images"], json::array());
        // The order of the keys is checked on the raw text because the parsed object sorts its
        // keys and would hide a change.
        EXPECT_TRUE(text.starts_with("{\"max_cpu_cores\":")) << text;
        EXPECT_NE(text.find("\"memory_options\":[2560,3072,4096,5120,6144,8192],\"recommended\":{"), std::string::npos)
            << text;
        EXPECT_EQ(j["recommended"]["image"], "android-34");
        EXPECT_EQ(j["recommended"]["gpu_mode"], "auto");
        EXPECT_EQ(j["recommended"]["custom_kernel"], nullptr);
    }
}

}  // namespace
}  // namespace orvane
