// Quitting: one quit however many ask, the `quitting` marker around the
// emulator stop, device_lock first, the picture stream ended, exit code 0.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "main/dispatcher.hpp"
#include "main/quit.hpp"
#include "main/window_events.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

// What the emulator stop saw when it ran.
struct StopProbe {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::optional<std::string> marker;  // content of `quitting` during the stop
    bool quitting_flag = false;
    std::function<void()> inside;       // runs within the stop
};

TestApp::Options quit_options(std::shared_ptr<StopProbe> probe) {
    TestApp::Options o;
    o.command = invoke_handler;
    o.window_event = on_window_event;
    o.adjust_services = [probe](AppServices& s) {
        s.stop_emulator = [probe](Shared& shared) -> Status {
            ++probe->calls;
            {
                std::lock_guard lock(probe->mutex);
                auto m = os::read_file(shared.data_root / "quitting");
                if (m) probe->marker = *m;
                probe->quitting_flag = shared.quitting();
            }
            if (probe->inside) probe->inside();
            return err("adb: device offline");  // ignored
        };
    };
    return o;
}

}  // namespace

TEST(Quit, ConcurrentRequestsQuitOnce) {
    auto probe = std::make_shared<StopProbe>();
    TestApp t(quit_options(probe));
    const os::Path marker = t.folder.path() / "data" / "quitting";

    // The quit button and the quit hot key at the same moment, and a third on the main thread.
    std::promise<void> go;
    auto start = go.get_future().share();
    auto quitter = [&] {
        start.wait();
        quit_app(t.app());
    };
    std::thread a(quitter), b(quitter);
    t.app().post([&] { quit_app(t.app()); });
    go.set_value();
    a.join();
    b.join();

    auto code = t.wait_loop_end();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(probe->calls.load(), 1);
    EXPECT_EQ(probe->marker, "1");
    EXPECT_TRUE(probe->quitting_flag);
    EXPECT_FALSE(os::exists(marker));
    EXPECT_GE(t.journal->count("phone.hide"), 1);
    EXPECT_GE(t.journal->count("settings.hide"), 1);
}

TEST(Quit, ActionQuitAnswersNullAndEndsTheLoop) {
    auto probe = std::make_shared<StopProbe>();
    TestApp t(quit_options(probe));
    TestPage page(t.router(), "phone");
    auto a = page.call("action", {{"name", "quit"}});
    // The page may be gone before its answer goes out; an answer is null.
    if (a.arrived) {
        EXPECT_TRUE(a.ok && a.value.is_null()) << a.frame;
    }
    EXPECT_EQ(t.wait_loop_end(), 0);
    EXPECT_EQ(probe->calls.load(), 1);
}

TEST(Quit, SecondQuitOnlyHidesAgain) {
    auto probe = std::make_shared<StopProbe>();
    std::promise<void> release;
    auto released = release.get_future().share();
    probe->inside = [released] { released.wait(); };
    TestApp t(quit_options(probe));
    t.on_main([&] { quit_app(t.app()); });
    // Someone shows the phone meanwhile; a second quit hides it again and does nothing more.
    t.on_main([&] { (void)t.app().window("phone")->show(); });
    t.on_main([&] { quit_app(t.app()); });
    EXPECT_FALSE(t.window("phone")->visible);
    EXPECT_EQ(t.journal->count("phone.hide"), 2);
    release.set_value();
    EXPECT_EQ(t.wait_loop_end(), 0);
    EXPECT_EQ(probe->calls.load(), 1);
}

TEST(Quit, WaitsForDeviceLockBeforeStoppingTheEmulator) {
    auto probe = std::make_shared<StopProbe>();
    TestApp t(quit_options(probe));
    Shared& shared = t.shared();
    // An APK install in progress on a thread of its own (this thread goes on
    // to wait for the main thread, which it must not do under a lock).
    std::promise<void> locked, release;
    std::thread install([&] {
        std::lock_guard device(shared.device_lock);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();

    std::promise<void> stopping;
    probe->inside = [&] { stopping.set_value(); };
    t.on_main([&] { quit_app(t.app()); });
    auto stop_seen = stopping.get_future();
    EXPECT_EQ(stop_seen.wait_for(200ms), std::future_status::timeout) << "stopped before the install ended";
    EXPECT_EQ(probe->calls.load(), 0);
    EXPECT_TRUE(os::exists(t.folder.path() / "data" / "quitting"));

    release.set_value();
    install.join();
    EXPECT_EQ(stop_seen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(t.wait_loop_end(), 0);
}

TEST(Quit, EndsThePictureStream) {
    auto probe = std::make_shared<StopProbe>();
    TestApp t(quit_options(probe));
    auto listener = os::Listener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto client = os::Socket::connect("127.0.0.1", listener->port(), 5s);
    ASSERT_TRUE(client);
    auto server = listener->accept(5s);
    ASSERT_TRUE(server);
    t.shared().stream_socket.set(std::move(*client));

    t.on_main([&] { quit_app(t.app()); });
    EXPECT_FALSE(t.shared().stream_socket.lock()->has_value());
    // The display's reader sees the end of its stream.
    ASSERT_TRUE(server->set_recv_timeout(5s));
    std::uint8_t byte = 0;
    auto got = server->recv({&byte, 1});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, 0u);
    EXPECT_EQ(t.wait_loop_end(), 0);
}

TEST(Quit, WithoutAnEmulatorStopStillEndsWithZero) {
    TestApp::Options o;
    o.command = invoke_handler;
    TestApp t(std::move(o));
    t.services->stop_emulator = nullptr;
    t.on_main([&] { quit_app(t.app()); });
    EXPECT_EQ(t.wait_loop_end(), 0);
    EXPECT_FALSE(os::exists(t.folder.path() / "data" / "quitting"));
}

TEST(Quit, EndsTheProcessItselfWhenTheLoopIsGone) {
    auto probe = std::make_shared<StopProbe>();
    std::promise<void> release;
    auto released = release.get_future().share();
    probe->inside = [released] { released.wait(); };
    auto exits = std::make_shared<std::promise<int>>();
    auto options = quit_options(probe);
    auto adjust = options.adjust_services;
    options.adjust_services = [adjust, exits](AppServices& s) {
        adjust(s);
        s.exit_process = [exits](int code) { exits->set_value(code); };
    };
    TestApp t(std::move(options));
    t.on_main([&] { quit_app(t.app()); });
    // The event loop ends for another reason while the emulator stops.
    t.app().request_exit(3);
    while (t.headless().running()) std::this_thread::yield();
    release.set_value();
    auto exited = exits->get_future();
    ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(exited.get(), 0);
    EXPECT_EQ(t.wait_loop_end(), 3);
}
