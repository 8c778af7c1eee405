// The single-instance claim: the waiting rules on a fake clock, the claim on
// real files, and real second starts in separate processes.
#include <gtest/gtest.h>

#include <optional>

#include "main/single_instance.hpp"
#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using os::testing::ScratchDir;

// A scripted world: what a lock attempt and the marker look like at each
// moment, on a clock that only moves when the claim sleeps.
struct Timeline {
    std::function<std::optional<os::ErrorKind>(ms)> lock;  // none: obtained
    std::function<bool(ms)> marker;
    ms now{0};
    // The time of each lock attempt, from which the tests check both the number of tries and the
    // gaps between them.
    std::vector<ms> attempts;

    // The functions hold a pointer to this object, so it must stay in place while the claim runs.
    // Sleeping just advances now, so a wait of 25 s takes no real time.
    WaitClock clock() {
        return WaitClock{[this] { return std::chrono::steady_clock::time_point{} + now; },
                         [this](ms d) { now += d; }};
    }
    Result<InstanceClaim, std::string> run() {
        return await_instance_lock(
            [this]() -> os::OsResult<void> {
                attempts.push_back(now);
                auto kind = lock(now);
                if (!kind) return {};
                // The text is the same for every kind of error, so a claim that chose by text
                // instead of by kind would fail the tests.
                return err(os::make_error(*kind, "lock refused (os error 33)"));
            },
            [this] { return marker(now); }, clock());
    }
};

// The lock is free from the given moment on, that moment included; without one it stays held for
// good.
std::function<std::optional<os::ErrorKind>(ms)> held_until(std::optional<ms> free_from) {
    return [free_from](ms t) -> std::optional<os::ErrorKind> {
        if (free_from && t >= *free_from) return std::nullopt;
        return os::ErrorKind::lock_held;
    };
}

// Each span includes its start and excludes its end: with 0 to 1000 ms the marker is already gone
// at 1000.
std::function<bool(ms)> marker_during(std::vector<std::pair<ms, ms>> spans) {
    return [spans](ms t) {
        for (auto [from, to] : spans)
            if (t >= from && t < to) return true;
        return false;
    };
}

// The table fixes the order within a round. The lock is tried first, so a free lock wins over a
// marker and even over the deadline. If it is held, the marker decides: one that was not there at
// the start means an immediate hand-over, one that is there means waiting. Tries are 200 ms apart,
// so a decision at 3000 ms is try 3000 / 200 + 1 = 16, and a lock freed at 1100 is noticed at
// 1200.
TEST(AwaitInstanceLock, WaitScenarios) {
    const ms forever{1000000};
    struct Case {
        const char* name;
        std::optional<ms> lock_free_from;
        std::vector<std::pair<ms, ms>> marker;
        InstanceClaim outcome;
        ms decided_at;
        std::size_t attempts;
    };
    // In the row where the marker reappears, it is first gone at 1000, so the 2 s are over at
    // 3000. It exists again by then, though, and the hand-over waits for the first try without it,
    // at 5000. Restarting the count there would give 7000.
    const Case cases[] = {
        {"lock free at once", 0ms, {}, InstanceClaim::obtained, 0ms, 1},
        {"stale marker, lock free", 0ms, {{0ms, forever}}, InstanceClaim::obtained, 0ms, 1},
        {"running instance, no marker", std::nullopt, {}, InstanceClaim::hand_over, 0ms, 1},
        {"quitting instance frees the lock at 3 s", 3000ms, {{0ms, 2900ms}}, InstanceClaim::obtained, 3000ms, 16},
        {"lock freed while the marker still exists", 1100ms, {{0ms, forever}}, InstanceClaim::obtained, 1200ms, 7},
        {"marker gone at 1 s but lock held: hand over 2 s later", std::nullopt, {{0ms, 1000ms}},
         InstanceClaim::hand_over, 3000ms, 16},
        {"marker gone, lock freed within the 2 s", 2800ms, {{0ms, 1000ms}}, InstanceClaim::obtained, 2800ms, 15},
        {"marker reappears: the first gone time stays", std::nullopt, {{0ms, 1000ms}, {1500ms, 5000ms}},
         InstanceClaim::hand_over, 5000ms, 26},
        {"marker stays: hand over at the 25 s deadline", std::nullopt, {{0ms, forever}}, InstanceClaim::hand_over,
         25000ms, 126},
        {"lock freed at the last attempt before the deadline", 25000ms, {{0ms, forever}}, InstanceClaim::obtained,
         25000ms, 126},
    };
    for (const auto& c : cases) {
        Timeline tl;
        tl.lock = held_until(c.lock_free_from);
        tl.marker = marker_during(c.marker);
        auto r = tl.run();
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.outcome) << c.name;
        EXPECT_EQ(tl.now, c.decided_at) << c.name;
        EXPECT_EQ(tl.attempts.size(), c.attempts) << c.name;
        for (std::size_t i = 1; i < tl.attempts.size(); ++i)
            EXPECT_EQ(tl.attempts[i] - tl.attempts[i - 1], 200ms) << c.name;
    }
}

TEST(AwaitInstanceLock, OtherLockFailuresEndTheClaimWithoutHandingOver) {
    // Refused for a reason other than another instance: the error ends
    // start-up; it is neither a hand-over nor a wait.
    for (auto kind : {os::ErrorKind::permission_denied, os::ErrorKind::other, os::ErrorKind::invalid_input}) {
        Timeline tl;
        tl.lock = [kind](ms) -> std::optional<os::ErrorKind> { return kind; };
        tl.marker = marker_during({});
        auto r = tl.run();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "lock refused (os error 33)");
        // The clock has not moved, so the claim gave up on the first try without sleeping.
        EXPECT_EQ(tl.now, 0ms);
    }
    // Also in the middle of a wait for a quitting instance.
    Timeline tl;
    // Held for the first second while the marker exists, then refused for another reason: the
    // error must end the wait at that try, not at the deadline.
    tl.lock = [](ms t) -> std::optional<os::ErrorKind> {
        return t < 1000ms ? os::ErrorKind::lock_held : os::ErrorKind::other;
    };
    tl.marker = marker_during({{0ms, 1000000ms}});
    auto r = tl.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(tl.now, 1000ms);
}

// A marker left by an instance that is gone must not outlast the claim, or a later start could
// take the new instance for a quitting one. The activate file belongs to a hand-over, so a first
// start must not leave one.
TEST(ClaimSingleInstance, FirstStartTakesTheLockAndRemovesAStaleQuittingMarker) {
    ScratchDir root("instance");
    ASSERT_TRUE(os::write_file(root / "quitting", "1").ok());
    auto lock = claim_single_instance(root.path());
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(lock->is_open());
    EXPECT_FALSE(os::exists(root / "quitting"));
    EXPECT_TRUE(os::is_regular_file(root / "instance.lock"));
    EXPECT_FALSE(os::exists(root / "activate"));
}

TEST(ClaimSingleInstance, LockFileThatCannotBeOpenedFails) {
    ScratchDir root("instance");
    // A folder under the lock file's name makes opening it fail. Just the start of the error is
    // checked below, because the number differs between systems.
    ASSERT_TRUE(os::create_dirs(root / "instance.lock").ok());
    auto lock = claim_single_instance(root.path());
    ASSERT_FALSE(lock.ok());
    EXPECT_NE(lock.error().find("(os error "), std::string::npos) << lock.error();
}

TEST(ClaimSingleInstance, UnwritableActivateMarkerFailsInsteadOfEndingTheProcess) {
    ScratchDir root("instance");
    // Another holder of the lock (this process, through its own handle).
    auto other = os::LockFile::open(root / "instance.lock");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->try_lock().ok());
    ASSERT_TRUE(os::create_dirs(root / "activate").ok());  // cannot be written as a file
    // The lock is held and there is no quitting marker, so the claim goes straight to the
    // hand-over and fails to write its file. It must return that error; ending the process here
    // would end the test program too.
    auto lock = claim_single_instance(root.path());
    ASSERT_FALSE(lock.ok());
    EXPECT_NE(lock.error().find("(os error "), std::string::npos) << lock.error();
}

// ---------------------------------------------------------------- real second starts

os::Path instance_child() {
    // The child program is expected in the same folder as the running test program.
    auto exe = os::current_exe();
    EXPECT_TRUE(exe.ok());
    return exe->parent_path() / os::path_from_utf8("instance_child" + std::string(os::host().exe_suffix));
}

// The data folder comes first and the extra arguments follow. The child accepts either no extras
// or exactly two, "hold" and the path of the ready file.
os::ProcessSpec start(const os::Path& root, std::vector<std::string> extra = {}) {
    os::ProcessSpec spec;
    spec.program = instance_child();
    spec.args = {os::path_text(root)};
    for (auto& a : extra) spec.args.push_back(std::move(a));
    return spec;
}

// Ends the child even when a test stops early, since in hold mode it would run for good. The tests
// declare it after the folder, so it is destroyed first and the child no longer has files open
// there.
struct RunningInstance {
    std::optional<os::Child> child;
    ~RunningInstance() {
        if (!child) return;
        (void)child->kill();
        (void)child->wait();
    }
};

void start_running_instance(const ScratchDir& root, RunningInstance& running) {
    auto spec = start(root.path(), {"hold", os::path_text(root / "ready")});
    spec.output = os::Stdio::discard;
    auto c = os::Child::spawn(spec);
    ASSERT_TRUE(c.ok()) << c.error().text;
    // Stored before the wait, so the child is killed even if the ready file does not appear.
    running.child.emplace(std::move(*c));
    // The child writes this file after its claim succeeded, so from here on the lock is known to
    // be held.
    ASSERT_TRUE(os::testing::wait_until([&] { return os::exists(root / "ready"); }));
}

TEST(SecondStart, HandsOverToTheRunningInstanceAndExitsZero) {
    ScratchDir root("instance");
    RunningInstance running;
    start_running_instance(root, running);

    auto second = os::run_captured(start(root.path()));
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(second->status.code, 0) << second->err;
    // The hand-over is this file's content. Exit code 0 alone would not show that the running
    // instance was told anything.
    EXPECT_EQ(os::read_file(root / "activate").value_or(""), "show");
    auto still = running.child->try_wait();
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(still->has_value()) << "the running instance must keep running";
}

TEST(SecondStart, WaitsForAQuittingInstanceAndThenRuns) {
    ScratchDir root("instance");
    RunningInstance running;
    start_running_instance(root, running);
    // Written before the second start, which therefore waits on the held lock instead of handing
    // over.
    ASSERT_TRUE(os::write_file(root / "quitting", "1").ok());

    auto second = os::Child::spawn(start(root.path()));
    ASSERT_TRUE(second.ok());
    // The quitting instance ends (without removing its marker).
    ASSERT_TRUE(running.child->kill().ok());
    // Once the wait returns, the process has ended and the system has released its lock. Whether
    // the second start tried before or after that, it must end with 10.
    ASSERT_TRUE(running.child->wait().ok());
    auto r = second->wait_with_output();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 10) << r->err;
    // The marker was left behind, so it was the second start that removed it when it took the
    // lock.
    EXPECT_FALSE(os::exists(root / "quitting"));
    EXPECT_FALSE(os::exists(root / "activate"));
}

TEST(SecondStart, StartUpErrorEndsWith101AndNoHandOver) {
    ScratchDir root("instance");
    ASSERT_TRUE(os::create_dirs(root / "instance.lock").ok());
    auto r = os::run_captured(start(root.path()));
    ASSERT_TRUE(r.ok());
    // 101 keeps a failed start apart from a hand-over, which ends with 0, and the reason goes to
    // standard error.
    EXPECT_EQ(r->status.code, 101);
    EXPECT_NE(r->err.find("(os error "), std::string::npos) << r->err;
    EXPECT_FALSE(os::exists(root / "activate"));
}

}  // namespace
}  // namespace orvane
