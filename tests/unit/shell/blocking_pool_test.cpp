// The blocking pool: no task waits behind a long one; results and shutdown.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/blocking_pool.hpp"

using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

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
    std::vector<Gate> gates(kTasks + 1);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
        done.push_back(pool.spawn_result([&gates, i] { ASSERT_TRUE(gates[i + 1].wait()); }));
    }
    gates[kTasks].release();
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
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, ResultsAndFailuresComeBackThroughTheFuture) {
    BlockingPool pool;
    EXPECT_EQ(pool.spawn_result([] { return std::string("done"); }).get(), "done");
    auto failed = pool.spawn_result([]() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(BlockingPool, ShutdownRefusesNewTasksAndLetsBusyOnesFinish) {
    BlockingPool pool;
    Gate started, finish, finished;
    pool.spawn([&] {
        started.release();
        finish.wait();
        finished.release();
    });
    ASSERT_TRUE(started.wait());
    pool.shutdown(0ms);
    EXPECT_FALSE(pool.spawn([] {}));
    auto refused = pool.spawn_result([] { return 1; });
    EXPECT_THROW(refused.get(), std::runtime_error);
    finish.release();
    EXPECT_TRUE(finished.wait());
}

}  // namespace
