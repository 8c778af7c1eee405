// The blocking pool: no task waits behind a long one; results and shutdown.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/blocking_pool.hpp"

using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

// Exercises a thread pool for blocking work, using one-way gates to fix the order of events
// between tasks and the test. A gate stays open once released, so a wait that starts late returns
// at once, and a wait that times out returns false instead of hanging the test. Tasks report
// through futures, or through the pool's failure callback when they were started without one.
// Stopping refuses new tasks, and joining then waits for those still running.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(m);  // notified under the lock: the waiter may destroy the gate next
        open = true;
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds t = 10s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, t, [&] { return open; });
    }
};

TEST(BlockingPool, ATaskNeverWaitsBehindABlockedOne) {
    BlockingPool pool;
    // Each task blocks until the next one has run: with any queueing this
    // chain would never finish.
    constexpr int kTasks = 16;
    // One more gate than tasks, because task i waits on gate i + 1 and the last task, 15, waits on
    // gate 16.
    std::vector<Gate> gates(kTasks + 1);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
        done.push_back(pool.spawn_result([&gates, i] { ASSERT_TRUE(gates[i + 1].wait()); }));
    }
    gates[kTasks].release();
    // Goes backwards: opening gate 16 ends task 15, whose end lets the test open gate 15 for task
    // 14, and so on down to task 0.
    for (int i = kTasks - 1; i >= 0; --i) {
        ASSERT_EQ(done[i].wait_for(10s), std::future_status::ready) << i;
        done[i].get();
        gates[i].release();
    }
    EXPECT_GE(pool.threads(), 1u);
}

TEST(BlockingPool, IdleWorkersAreReused) {
    BlockingPool pool;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(pool.spawn_result([i] { return i * 2; }).get(), i * 2);
        // The worker is back among the idle ones shortly after its result.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pool.busy() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    // Twenty tasks ran one after another on a single thread. Without the wait for busy() to drop,
    // the next task could find the worker still occupied and need a second thread.
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, ResultsAndFailuresComeBackThroughTheFuture) {
    BlockingPool pool;
    EXPECT_EQ(pool.spawn_result([] { return std::string("done"); }).get(), "done");
    auto failed = pool.spawn_result([]() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(BlockingPool, StopRefusesNewTasksAndJoinWaitsForBusyOnes) {
    BlockingPool pool;
    Gate started, finish;
    std::atomic<bool> finished{false};
    pool.spawn([&] {
        started.release();
        finish.wait();
        finished = true;
    });
    // Makes sure the task is running before the stop, so that join() really has a busy worker to
    // wait for.
    ASSERT_TRUE(started.wait());
    pool.request_stop();
    EXPECT_FALSE(pool.spawn([] {}));
    auto refused = pool.spawn_result([] { return 1; });
    EXPECT_THROW(refused.get(), std::runtime_error);
    // The gate is opened from another thread because join() blocks this one until the task ends.
    std::thread releaser([&] { finish.release(); });
    pool.join();
    // join() returned: the busy task has run to its end and no worker is left.
    EXPECT_TRUE(finished);
    EXPECT_EQ(pool.threads(), 0u);
    releaser.join();
}

TEST(BlockingPool, StoppingCancelsTheTokenLongTasksWaitOn) {
    BlockingPool pool;
    Gate waiting;
    auto ended = pool.spawn_result([&] {
        waiting.release();
        // Returns true when cancelled. Shutdown finishing within 10 seconds shows that the token
        // ended the 60-second wait.
        return pool.cancel_token().wait_for(60s);
    });
    ASSERT_TRUE(waiting.wait());
    EXPECT_FALSE(pool.cancel_token().cancelled());
    const auto before = std::chrono::steady_clock::now();
    pool.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    EXPECT_TRUE(pool.cancel_token().cancelled());
}

TEST(BlockingPool, WorkersEndedByIdlenessAreJoinedAndAFailedTaskIsReported) {
    // Declared before the pool, and so destroyed after it: workers may use the mutex and the list
    // until the pool is gone.
    std::mutex m;
    std::vector<std::string> failures;
    // Tasks started with spawn() have no future to carry an exception, so its text arrives here.
    // The 1 ms idle limit lets workers end between the tasks below.
    BlockingPool pool(1ms, [&](const std::string& text) {
        std::lock_guard lock(m);
        failures.push_back(text);
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(pool.spawn([] {}));
        std::this_thread::yield();
    }
    ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("the disk is gone"); }));
    pool.shutdown();
    EXPECT_EQ(pool.threads(), 0u);
    // Read without the lock, since shutdown() has joined the workers that could write to it.
    EXPECT_EQ(failures, (std::vector<std::string>{"the disk is gone"}));
}

}  // namespace
