// Child processes: exit codes, both pipes, redirection, kill, environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane::os {
namespace {

using testing::child_program;
using testing::child_spec;
using testing::ScratchDir;

// Codes go in as text and must come back as the same int. 200 and 255 lie above 127, so they would
// turn negative if the code were read as a signed byte. A non-zero code is still an ok result of
// run_captured: only success() tells 0 from the rest, and signal stays 0 because the child ended
// by itself.
TEST(Process, ExitCodesIncludingHighBit) {
    std::vector<std::pair<std::string, int>> cases = {{"0", 0}, {"1", 1}, {"101", 101}, {"200", 200}, {"255", 255}};
    // POSIX keeps only the low 8 bits of an exit code, where 3221225477 (0xC0000005) would come
    // back as 5, so the wide codes run only on hosts with drive letters.
    if (host().has_drive_letters) {
        // Windows exit codes are 32 bits; an NTSTATUS crash code has the top bit set.
        cases.push_back({"3221225477", static_cast<int>(0xC0000005u)});
        // 4294967295 is 0xFFFFFFFF: with all 32 bits set it reads as -1 in an int.
        cases.push_back({"4294967295", -1});
    }
    for (const auto& [arg, expected] : cases) {
        auto r = run_captured(child_spec({"exit", arg}));
        ASSERT_TRUE(r.ok()) << r.error().text;
        // The code is optional, so it must be present before the lines below dereference it.
        ASSERT_TRUE(r->status.code.has_value()) << arg;
        EXPECT_EQ(*r->status.code, expected) << arg;
        EXPECT_EQ(r->status.success(), expected == 0);
        EXPECT_EQ(r->status.signal, 0);
    }
}

// The child fills stdout and stderr with n bytes each. A parent that drained one pipe to its end
// before touching the other would wait for ever, since the child would be blocked on the full one.
TEST(Process, BothPipesOverflowingAtOnceDoNotDeadlock) {
    const std::size_t n = 1024 * 1024;  // far beyond any pipe buffer
    auto r = run_captured(child_spec({"spew", std::to_string(n)}));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r->status.success());
    EXPECT_EQ(r->out.size(), n);
    EXPECT_EQ(r->err.size(), n);
    // As many 'o' as there are bytes means that no byte of stderr slipped into this stream; the
    // next line checks the reverse.
    EXPECT_EQ(std::count(r->out.begin(), r->out.end(), 'o'), static_cast<long>(n));
    EXPECT_EQ(std::count(r->err.begin(), r->err.end(), 'e'), static_cast<long>(n));
}

TEST(Process, MissingProgramFailsAtSpawnWithTheSystemsError) {
    ScratchDir dir;
    ProcessSpec spec;
    // The scratch folder is fresh and empty, so this name cannot exist in it.
    spec.program = dir / ("no-such-program" + std::string(host().exe_suffix));
    auto c = Child::spawn(spec);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, ErrorKind::not_found);
    // The text has to be the system's own message for the code, with nothing added.
    EXPECT_EQ(c.error().text, error_text(c.error().code));
    // run_captured must pass on the same kind of failure instead of reporting a child that ran and
    // failed.
    auto r = run_captured(spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
}

TEST(Process, KillRunningAndExitedChild) {
    auto running = Child::spawn(child_spec({"sleep", "60000"}, Stdio::discard));
    ASSERT_TRUE(running.ok()) << running.error().text;
    EXPECT_NE(running->pid(), 0u);
    // Two layers: the outer result says whether the query worked, the inner optional stays empty
    // while the child runs.
    auto still = running->try_wait();
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(still->has_value());
    ASSERT_TRUE(running->kill().ok());
    auto st = running->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->success());
    // try_wait after the end keeps answering the same status.
    auto again = running->try_wait();
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again->has_value());
    EXPECT_FALSE((*again)->success());

    auto done = Child::spawn(child_spec({"exit", "7"}, Stdio::discard));
    ASSERT_TRUE(done.ok());
    auto code = done->wait();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code->code, 7);
    EXPECT_TRUE(done->kill().ok());  // already exited: not an error
    // Neither the late kill nor the earlier wait may change or use up the stored status, so a
    // second wait still gives 7.
    EXPECT_EQ(done->wait()->code, 7);
}

// One thread waits on a child that would run for seconds; a kill from
// another thread must act at once, not when the child ends by itself.
TEST(Process, KillDuringAWaitOnAnotherThreadReturnsAtOnce) {
    auto child = Child::spawn(child_spec({"sleep", "5000"}, Stdio::discard));
    ASSERT_TRUE(child.ok()) << child.error().text;
    std::atomic<bool> waiting{false};
    // Starts as an error, so the check after the join fails unless the waiter really stored a
    // result. The main thread reads it only after the join, which is why it needs no lock.
    OsResult<ExitStatus> waited = err(make_error(ErrorKind::other, "not waited"));
    std::thread waiter([&] {
        // Set before the call, so a true flag only means that the wait is about to start; the main
        // thread therefore sleeps a little longer before it kills.
        waiting = true;
        waited = child->wait();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the waiter block in its wait
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(child->kill().ok());
    // A kill that had to queue behind the blocked wait would take the rest of the child's run,
    // about 4.8 of its 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    waiter.join();
    // The waiter has to be back well before those 4.8 seconds are over, which shows that the kill
    // ended the wait and not the child's own exit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ASSERT_TRUE(waited.ok()) << waited.error().text;
    EXPECT_FALSE(waited->success());
    EXPECT_FALSE(child->wait()->success());  // the same status again
}

TEST(Process, KillEndsTheWholeTreeOfAnOwnGroupChild) {
    ScratchDir dir;
    Path other_lock = dir / "other.lock";
    // hold_spawn keeps a grandchild that holds other.lock; with own_group,
    // kill ends the grandchild too, which frees that lock.
    auto spec = child_spec({"hold_spawn", path_text(dir / "instance.lock"), path_text(dir / "ready"),
                            path_text(other_lock), path_text(dir / "ready2")},
                           Stdio::discard);
    spec.own_group = true;
    auto c = Child::spawn(spec);
    ASSERT_TRUE(c.ok()) << c.error().text;
    // Killing before this file appears could end the child before it has set up what the test is
    // about.
    ASSERT_TRUE(testing::wait_until([&] { return os::exists(dir / "ready"); }));
    ASSERT_TRUE(c->kill().ok());
    auto st = c->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->success());
    // The wait above covers only the direct child, so the lock may come free a little later. Each
    // round starts a new child that tries the lock, and exit code 0 means it got it.
    EXPECT_TRUE(testing::wait_until([&] {
        auto r = run_captured(child_spec({"lock", path_text(other_lock)}));
        return r.ok() && r->status.code == 0;
    }));
}

// Whether another process holds the lock: 3 held, 0 free.
int lock_state(const Path& lock) {
    auto r = run_captured(child_spec({"lock", path_text(lock)}));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->status.code.value_or(-1) : -1;
}

// A program that ends abruptly (kill -9, TerminateProcess) takes the child it
// started with it; the grandchild holding a lock shows whether it runs.
TEST(Process, AChildEndsWithTheProgramThatStartedIt) {
    ScratchDir dir;
    Path lock = dir / "grandchild.lock";
    auto program = Child::spawn(child_spec({"spawn_hold", path_text(lock), path_text(dir / "ready")}, Stdio::discard));
    ASSERT_TRUE(program.ok()) << program.error().text;
    ASSERT_TRUE(testing::wait_until([&] { return os::exists(dir / "ready"); }));
    EXPECT_EQ(lock_state(lock), 3);
    ASSERT_TRUE(program->kill().ok());
    ASSERT_TRUE(program->wait().ok());
    EXPECT_TRUE(testing::wait_until([&] { return lock_state(lock) == 0; })) << "the grandchild runs on";
}

// The kernel's parent-death signal follows the thread that forked: a child
// started on a thread that then ends must run on.
TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
    ScratchDir dir;
    Path lock = dir / "child.lock";
    std::optional<Child> child;
    std::string thread_dir;
    std::thread starter([&] {
        std::error_code ec;
        // "/proc/thread-self" names this thread's task folder on Linux.
        thread_dir = std::filesystem::read_symlink("/proc/thread-self", ec).string();
        auto c = Child::spawn(child_spec({"hold", path_text(lock), path_text(dir / "ready")}, Stdio::discard));
        if (c.ok()) child.emplace(std::move(*c));
        EXPECT_TRUE(testing::wait_until([&] { return os::exists(dir / "ready"); }));
    });
    starter.join();
    ASSERT_TRUE(child.has_value());
    if (!thread_dir.empty()) {
        // Gone only once the kernel has finished the thread's exit, signals to
        // its children included.
        ASSERT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + thread_dir); }));
    }
    EXPECT_EQ(lock_state(lock), 3) << "the child ended with its starting thread";
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill().ok());
    ASSERT_TRUE(child->wait().ok());
}

TEST(Process, StdinIsTheNullDevice) {
    auto r = run_captured(child_spec({"stdin"}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 0);
}

TEST(Process, OutputFileTakesBothStreamsThroughOnePosition) {
    ScratchDir dir;
    Path log = dir / "emulator.log";
    // Far longer than the 3000 bytes the child writes, so any old content left behind would show
    // in the size check.
    ASSERT_TRUE(write_file(log, std::string(100000, '#')).ok());
    auto spec = child_spec({"both", "500"}, Stdio::file);
    spec.output_file = log;
    auto c = Child::spawn(spec);
    ASSERT_TRUE(c.ok()) << c.error().text;
    auto st = c->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->success());
    // The old content is gone and nothing of either stream was overwritten.
    std::string text = read_file(log).value();
    // 500 rounds of "out" plus "err" make 3000 bytes. If each stream kept its own file position,
    // they would write over each other and the file would be shorter.
    ASSERT_EQ(text.size(), 500u * 6u);
    std::size_t outs = 0, errs = 0;
    // Steps in threes, so a word counts only when it starts at a multiple of 3. Words may come in
    // any order, but one torn by the other stream would lower the counts.
    for (std::size_t i = 0; i + 3 <= text.size(); i += 3) {
        outs += text.compare(i, 3, "out") == 0;
        errs += text.compare(i, 3, "err") == 0;
    }
    EXPECT_EQ(outs, 500u);
    EXPECT_EQ(errs, 500u);

    // A folder that does not exist fails at spawn.
    spec.output_file = dir / "missing" / "x.log";
    EXPECT_FALSE(Child::spawn(spec).ok());
}

TEST(Process, DiscardedOutputAndNoCapture) {
    auto c = Child::spawn(child_spec({"spew", "200000"}, Stdio::discard));
    ASSERT_TRUE(c.ok());
    // With no pipes to read, this still waits for the exit and gives empty strings.
    auto r = c->wait_with_output();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->status.success());
    EXPECT_TRUE(r->out.empty());
    EXPECT_TRUE(r->err.empty());
}

TEST(Process, EnvironmentOnTopOfTheInheritedOneAndWorkingFolder) {
    ScratchDir dir;
    // Changes the test program's own environment, which later children inherit too, hence the
    // unset further down.
    set_env_var("ORVANE_INHERITED", "from parent");
    auto spec = child_spec({"env", "ORVANE_SET", path_text(dir / "set.txt")});
    spec.env = {{"ORVANE_SET", "子 value"}};
    ASSERT_TRUE(run_captured(spec)->status.success());
    EXPECT_EQ(read_file(dir / "set.txt").value(), "子 value");

    spec = child_spec({"env", "ORVANE_INHERITED", path_text(dir / "inherited.txt")});
    // Sets only an unrelated variable: the inherited one must still reach the child, so env adds
    // to the environment and does not replace it.
    spec.env = {{"ORVANE_OTHER", "1"}};
    ASSERT_TRUE(run_captured(spec)->status.success());
    EXPECT_EQ(read_file(dir / "inherited.txt").value(), "from parent");

    spec = child_spec({"env", "ORVANE_INHERITED", path_text(dir / "replaced.txt")});
    // Where both name the same variable, the entry in the spec wins.
    spec.env = {{"ORVANE_INHERITED", "replaced"}};
    ASSERT_TRUE(run_captured(spec)->status.success());
    EXPECT_EQ(read_file(dir / "replaced.txt").value(), "replaced");
    unset_env_var("ORVANE_INHERITED");

    Path work = dir / "工作";
    ASSERT_TRUE(create_dirs(work).ok());
    spec = child_spec({"cwd", path_text(dir / "cwd.txt")});
    spec.cwd = work;
    ASSERT_TRUE(run_captured(spec)->status.success());
    // Compares only the last part, because the system may spell the folders above it differently,
    // for example when the temporary folder is reached through a link.
    EXPECT_EQ(path_from_utf8(read_file(dir / "cwd.txt").value()).filename(), work.filename());
}

TEST(Process, PipesOfOneChildDoNotLeakIntoAnother) {
    // A long-lived child started while another child's capture pipes exist
    // must not hold them: the first child's output ends when it exits.
    auto slow = Child::spawn(child_spec({"sleep", "60000"}, Stdio::discard));
    ASSERT_TRUE(slow.ok());
    // Starts sleepers while the loop below opens and closes capture pipes, so that some spawns
    // fall between the two. A sleeper that inherited a pipe's write end would keep it open, and
    // the capture would not see its end when its own child exits.
    std::thread starter([] {
        for (int i = 0; i < 20; ++i) {
            auto c = Child::spawn(child_spec({"sleep", "20000"}, Stdio::discard));
            if (c) (void)c->kill();
            if (c) (void)c->wait();
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto r = run_captured(child_spec({"spew", "10"}));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->out, std::string(10, 'o'));
    }
    starter.join();
    ASSERT_TRUE(slow->kill().ok());
    ASSERT_TRUE(slow->wait().ok());
}

}  // namespace
}  // namespace orvane::os
