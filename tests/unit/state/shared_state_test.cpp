/*
 * Exercises the Shared record: its starting values, its lockable fields, the quit flag, and its
 * lookup through a store. Much of it concerns lock order: device_lock comes first, then
 * phone_state, then prefs or the sockets, and a thread that goes against this order is aborted in
 * builds with the rank check. The accepted orders run in the test process itself, while the
 * forbidden ones run as death tests in a child process.
 */
#include "state/shared_state.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <future>

#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/shell.hpp"

namespace orvane {
namespace {

TEST(SharedState, StartsAsSetupBuildsIt) {
    // Read before construction, so the later comparison proves that shown_at is no older than the
    // record. The steady clock never goes back.
    auto before = std::chrono::steady_clock::now();
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    EXPECT_EQ(s.data_root, os::Path("root"));
    EXPECT_EQ(s.phone_state.get(), PhoneState::idle);
    EXPECT_FALSE(s.device_serial.get());
    EXPECT_FALSE(s.input_size.get());
    EXPECT_FALSE(s.last_installed_package.get());
    // The guard is a temporary that ends with the statement, so its lock is free again before the
    // next line takes another.
    EXPECT_FALSE(s.emulator_child.lock()->has_value());
    EXPECT_FALSE(s.stream_socket.lock()->has_value());
    EXPECT_GE(s.shown_at.get(), before);
    EXPECT_FALSE(s.quitting());
    // Pins the numeric value, so a change in the numbering shows up here.
    EXPECT_EQ(static_cast<int>(PhoneState::reconnect_requested), 4);
}

// take hands out the value and empties the field in one call; a later get finds nothing.
TEST(SharedState, TakeLeavesNone) {
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    s.device_serial.set(std::string("emulator-5554"));
    EXPECT_EQ(s.device_serial.take(), std::optional<std::string>("emulator-5554"));
    EXPECT_FALSE(s.device_serial.get());
    s.input_size.set(InputSize{1080, 2160});
    EXPECT_EQ(s.input_size.take(), std::optional<InputSize>(InputSize{1080, 2160}));
    EXPECT_FALSE(s.input_size.get());
}

TEST(SharedState, ExactlyOneQuitterAmongRacingThreads) {
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    // Atomic, so that several winners would be counted correctly if begin_quitting let more than
    // one through.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (s.begin_quitting()) ++winners;
        });
    // The threads use `s` and `winners` by reference, so they must end before the count is read
    // and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(s.quitting());
}

// Every pair the documented order allows, held together, in order.
TEST(SharedState, DocumentedOrderIsAccepted) {
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    {
        // Guards are released at the end of each block, so the next block starts with no lock
        // held.
        std::lock_guard dev(s.device_lock);
        auto state = s.phone_state.lock();
        auto prefs = s.prefs.lock();
    }
    {
        // Each inner block frees its lock before the next is taken: the three are tested under
        // device_lock, not with one another.
        std::lock_guard dev(s.device_lock);
        { auto serial = s.device_serial.lock(); }
        { auto child = s.emulator_child.lock(); }
        { auto pkg = s.last_installed_package.lock(); }
    }
    {
        auto state = s.phone_state.lock();
        auto stream = s.stream_socket.lock();
        auto control = s.control_socket.lock();
    }
    {
        // Released out of order, then a lower lock is taken again.
        std::unique_lock dev(s.device_lock);
        auto state = s.phone_state.lock();
        // device_lock goes while the later phone_state is still held, so the bookkeeping must drop
        // that very entry and not simply the newest one.
        dev.unlock();
        auto prefs = s.prefs.lock();
    }
    std::lock_guard dev(s.device_lock);  // nothing left held from above
}

TEST(SharedState, RankedMutexWorksWithConditionVariable) {
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    // The _any variant is needed because std::condition_variable accepts only
    // std::unique_lock<std::mutex>.
    std::condition_variable_any cv;
    bool ready = false;
    std::thread t([&] {
        std::lock_guard g(s.device_lock);
        ready = true;
        cv.notify_one();
    });
    {
        std::unique_lock g(s.device_lock);
        // The predicate covers the case where the other thread notifies before this one waits:
        // `ready` is already true and wait returns at once. device_lock guards `ready` on both
        // sides.
        cv.wait(g, [&] { return ready; });
    }
    t.join();
    // Both threads have released; the rank bookkeeping is per thread.
    auto state = s.phone_state.lock();
}

// Stands in for the window shell's state store.
struct TestStore {
    // Null plays a store in which nothing was put yet.
    Shared* stored;
    template <class T>
    T* try_get() { return stored; }
};

using SharedStateDeathTest = ::testing::Test;

TEST_F(SharedStateDeathTest, InversionAborts) {
    if (!lock_rank_check_enabled()) GTEST_SKIP() << "built without ORVANE_LOCK_RANK_CHECK";
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*run)(Shared&);
        // Matched as a regular expression against what the child prints to stderr; it names the
        // lock being taken first, then the one held.
        const char* message;
    };
    // Each case but the last takes a later lock and then an earlier one. The last shows that
    // taking a held lock again is refused too.
    const Case cases[] = {
        {"prefs then phone_state",
         [](Shared& s) {
             auto p = s.prefs.lock();
             auto st = s.phone_state.lock();
         },
         "taking phone_state while holding prefs"},
        {"stream_socket then phone_state",
         [](Shared& s) {
             auto so = s.stream_socket.lock();
             auto st = s.phone_state.lock();
         },
         "taking phone_state while holding stream_socket"},
        {"device_serial then device_lock",
         [](Shared& s) {
             auto se = s.device_serial.lock();
             std::lock_guard d(s.device_lock);
         },
         "taking device_lock while holding device_serial"},
        {"phone_state then device_lock",
         [](Shared& s) {
             auto st = s.phone_state.lock();
             std::lock_guard d(s.device_lock);
         },
         "taking device_lock while holding phone_state"},
        {"the same lock twice",
         [](Shared& s) {
             auto p = s.prefs.lock();
             auto again = s.prefs.lock();
         },
         "taking prefs while holding prefs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared is built inside the statement, so the locks are taken in the child that dies and
        // the parent holds none for the next case.
        EXPECT_DEATH(
            {
                Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
                c.run(s);
            },
            c.message);
    }
}

// Blocking on the main thread while holding a ranked lock can deadlock (the
// main thread's work may take that lock): ranked builds stop it at once.
TEST_F(SharedStateDeathTest, WaitingForTheMainThreadUnderARankedLockAborts) {
    if (!lock_rank_check_enabled()) GTEST_SKIP() << "built without ORVANE_LOCK_RANK_CHECK";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs an application loop on a second thread, which thereby acts as the main thread, and
    // calls `body` on the test's own thread.
    auto run_app = [](auto body) {
        std::promise<shell::App> ready;
        shell::ShellHooks hooks;
        hooks.setup = [&](const shell::App& app) {
            ready.set_value(app);
            return Status{};
        };
        shell::Application application(shell::build_app_context(shell::PageAssets{}),
                                       std::make_unique<shell::HeadlessEngine>(), nullptr, std::move(hooks));
        std::thread loop([&] { (void)application.run(); });
        // Blocks until the setup hook has handed over the App.
        shell::App app = ready.get_future().get();
        body(app);
        // The exit request must precede join, which waits for run to return.
        app.request_exit(0);
        loop.join();
    };
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    // The control run: the same call succeeds without a lock, so the death below comes from the
    // lock.
    run_app([&](const shell::App& app) { EXPECT_TRUE(app.run_on_main([] {})); });  // no lock held: fine
    EXPECT_DEATH(run_app([&](const shell::App& app) {
                     // The posted work is empty and takes no lock; waiting while holding
                     // device_lock is enough to abort.
                     std::lock_guard device(s.device_lock);
                     (void)app.run_on_main([] {});
                 }),
                 "waiting for the main thread while holding device_lock");
}

// Not skipped in builds without the rank check, as this lookup failure is fatal there too.
TEST_F(SharedStateDeathTest, LookupBeforeSetupIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestStore store{nullptr};
    EXPECT_DEATH(managed_state(store), "Shared was looked up before setup_app");
}

TEST(SharedState, LookupFindsTheStoredRecord) {
    Shared s("root", "root/sdk", "root/avd", os::LockFile{}, Prefs{});
    TestStore store{&s};
    // Compares addresses: the lookup must return the stored record itself, not a copy.
    EXPECT_EQ(&managed_state(store), &s);
}

}  // namespace
}  // namespace orvane
