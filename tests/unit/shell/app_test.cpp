// The application core on the headless backend: configured and runtime
// windows, window operations from any thread, window and tray events, the
// state store, and commands reaching the hook on the main thread.
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/command_call.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"
#include "shell/shell.hpp"

using namespace orvane;
using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

// Drives the application core with no real windows: the fixture's start() runs the event loop on
// its own thread, and the test body acts as a second, foreign thread. Requests go in through the
// App and Window handles or the engine's simulate calls, and effects are read back from handles,
// the engine's recorded state, or what hooks stored. Since a request from the test thread may only
// be queued, tests make a round trip with settle() before they check its effect. start() must come
// before the other helpers, and the loop must have ended before the fixture's thread is destroyed.
WindowDefinition settings_window() {
    WindowDefinition w;
    w.label = "settings";
    w.page = "settings.html";
    w.size = {324, 340};
    w.visible = false;
    w.decorations = false;
    w.create_with_app = false;
    return w;
}

class AppTest : public ::testing::Test {
protected:
    // Starts the application; `hooks.setup` is wrapped so the test waits for it.
    void start(HeadlessConfig config = {}, ShellHooks hooks = {}) {
        // The application takes ownership of the engine, so the raw pointer is saved before the
        // move; it stays usable for as long as app_ lives.
        auto engine = std::make_unique<HeadlessEngine>(std::move(config));
        engine_ = engine.get();
        auto setup = hooks.setup;
        // The promise is fulfilled after the test's own setup has returned, whether that succeeded
        // or failed, so start() doesn't return while setup is still running.
        hooks.setup = [this, setup](const App& app) {
            Status s = setup ? setup(app) : Status{};
            ready_.set_value();
            return s;
        };
        app_ = std::make_unique<Application>(build_app_context(PageAssets{}), std::move(engine), nullptr,
                                             std::move(hooks));
        thread_ = std::thread([this] {
            auto r = app_->run();
            exit_code_ = r ? *r : -1;
        });
        ASSERT_EQ(ready_.get_future().wait_for(10s), std::future_status::ready);
    }
    // Asks the loop to end and waits for its thread. The join comes before exit_code_ is read,
    // because the loop thread writes that field without a lock.
    int stop(int code = 0) {
        app().request_exit(code);
        thread_.join();
        return exit_code_;
    }
    // A std::thread destroyed while still joinable ends the process, so a test that didn't call
    // stop() is stopped here. One that did has already joined and is skipped.
    void TearDown() override {
        if (thread_.joinable()) stop();
    }
    App app() const { return app_->handle(); }
    // A round trip through the main thread: what was queued before has run.
    void settle() { ASSERT_TRUE(app().run_on_main([] {})); }

    HeadlessEngine* engine_ = nullptr;
    std::unique_ptr<Application> app_;
    std::thread thread_;
    // Can be fulfilled once, so a test may call start() a single time.
    std::promise<void> ready_;
    // Keeps -1 until run() returns, and also when run() returns an error instead of a code.
    int exit_code_ = -1;
};

TEST_F(AppTest, ThePhoneWindowExistsBeforeSetupAsDefined) {
    bool phone_at_setup = false;
    ShellHooks hooks;
    hooks.setup = [&](const App& a) {
        phone_at_setup = a.window("phone").has_value();
        return Status{};
    };
    start({}, hooks);
    EXPECT_TRUE(phone_at_setup);
    auto s = engine_->window_state("phone");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size, (PhysicalSize{342, 672}));
    // Centred in the work area of a 1920 x 1080 monitor with a 40-pixel task bar.
    EXPECT_EQ(s->position, (PhysicalPosition{789, 184}));
    EXPECT_TRUE(s->visible);
    EXPECT_TRUE(s->focused);
    EXPECT_FALSE(s->shadow);
    EXPECT_FALSE(s->always_on_top);
    EXPECT_EQ(s->title, "奥凡");
    EXPECT_EQ(s->icon_width, 16u);  // the default window icon

    auto phone = *app().window("phone");
    EXPECT_EQ(*phone.outer_size(), (PhysicalSize{342, 672}));  // no frame
    ASSERT_TRUE(phone.maximize());
    EXPECT_FALSE(*phone.is_maximized());  // not maximisable
    ASSERT_TRUE(phone.set_inner_size(LogicalSize{100, 100}));
    EXPECT_EQ(*phone.inner_size(), (PhysicalSize{180, 150}));  // held at the minimum size
}

TEST_F(AppTest, SizesScaleWithTheMonitor) {
    Monitor m = default_headless_monitor();
    m.scale_factor = 1.5;
    HeadlessConfig config;
    config.monitors = {m};
    start(config);
    auto phone = *app().window("phone");
    EXPECT_EQ(*phone.scale_factor(), 1.5);
    EXPECT_EQ(*phone.inner_size(), (PhysicalSize{513, 1008}));
    ASSERT_TRUE(phone.set_inner_size(LogicalSize{324, 240}));
    EXPECT_EQ(*phone.inner_size(), (PhysicalSize{486, 360}));
    ASSERT_TRUE(phone.set_inner_size(PhysicalSize{100, 100}));
    // The minimum is a logical size too: 180 x 150 scales to 270 x 225, and the physical request
    // of 100 x 100 is raised to that.
    EXPECT_EQ(*phone.inner_size(), (PhysicalSize{270, 225}));
    auto monitor = *phone.current_monitor();
    ASSERT_TRUE(monitor);
    // The work area is in physical pixels, so the scale factor leaves it unchanged.
    EXPECT_EQ(monitor->work_area, (Rect{{0, 0}, {1920, 1040}}));
}

TEST_F(AppTest, WindowOperationsFromOtherThreadsRunInOrderOnTheMainThread) {
    start();
    std::thread other([&] {
        auto phone = *app().window("phone");
        EXPECT_FALSE(app().is_main_thread());
        ASSERT_TRUE(phone.hide());
        ASSERT_TRUE(phone.set_outer_position(PhysicalPosition{-20, 30}));
        ASSERT_TRUE(phone.set_always_on_top(true));
        ASSERT_TRUE(phone.set_opacity(128));
        ASSERT_TRUE(phone.minimize());
        // Getters called from this thread see the effect of the setters before them, without a
        // settle() in between.
        EXPECT_FALSE(*phone.is_visible());
        EXPECT_TRUE(*phone.is_minimized());
        // A position left of the monitor's edge is kept, not moved back onto the screen.
        EXPECT_EQ(*phone.outer_position(), (PhysicalPosition{-20, 30}));
        ASSERT_TRUE(phone.start_drag());
        ASSERT_TRUE(phone.show());
        ASSERT_TRUE(phone.set_focus());
        // After show() and set_focus() the window is neither hidden nor minimized, which undoes
        // both hide() and minimize() above.
        EXPECT_TRUE(*phone.is_visible());
        EXPECT_FALSE(*phone.is_minimized());
    });
    other.join();
    auto s = engine_->window_state("phone");
    EXPECT_TRUE(s->always_on_top);
    EXPECT_EQ(s->opacity, 128);
    EXPECT_EQ(s->drags, 1);
    // A window that is gone answers with the shell's text.
    Window ghost(app().core(), "ghost");
    // A handle can be made for a label that has no window; the failure appears when an operation
    // is tried.
    EXPECT_EQ(ghost.show().error(), "window `ghost` not found");
    EXPECT_EQ(ghost.inner_size().error(), "window `ghost` not found");
}

// What a window-event hook saw. Shared with the hook by a shared_ptr: the hook
// lives in the application, which may outlive a test's locals.
struct SeenEvents {
    // Guards both lists, since the hook writes on the main thread while the test reads from its
    // own.
    std::mutex m;
    std::vector<std::pair<std::string, WindowEvent::Kind>> seen;
    std::vector<bool> focus;
    // Takes the lock itself, so a caller must not already hold it: std::mutex is not recursive.
    bool has(const char* label, WindowEvent::Kind k) {
        std::lock_guard lock(m);
        return std::find(seen.begin(), seen.end(), std::make_pair(std::string(label), k)) != seen.end();
    }
};

// Records every event; keeps the phone window open when asked to close.
ShellHooks recording_hooks(const std::shared_ptr<SeenEvents>& events) {
    ShellHooks hooks;
    hooks.window_event = [events](const Window& w, WindowEvent& e) {
        std::lock_guard lock(events->m);
        events->seen.emplace_back(w.label(), e.kind);
        if (e.kind == WindowEvent::Kind::focused && w.label() == "phone") events->focus.push_back(e.focused);
        // The event is passed by reference, and this is how the hook's refusal gets back to the
        // shell. Other windows are left to close.
        if (e.kind == WindowEvent::Kind::close_requested && w.label() == "phone") e.prevent_close();
    };
    return hooks;
}

TEST_F(AppTest, RuntimeWindowsCloseRequestsAndFocusEvents) {
    auto events = std::make_shared<SeenEvents>();
    start({}, recording_hooks(events));
    auto settings = app().create_window(settings_window());
    ASSERT_TRUE(settings);
    EXPECT_FALSE(*settings->is_visible());
    // Labels are unique among the open windows, so a second request with the same definition fails
    // and the first window stays.
    EXPECT_EQ(app().create_window(settings_window()).error(), "a window with the label `settings` already exists");
    auto bad = settings_window();
    bad.label = "has space";
    EXPECT_FALSE(app().create_window(bad));

    engine_->simulate_close_request("phone");
    engine_->simulate_close_request("settings");
    engine_->simulate_focus("phone", false);
    // Two round trips: the first lets the simulated events run, the second covers work which those
    // events queue in turn, such as destroying the settings window.
    settle();
    settle();
    EXPECT_TRUE(app().window("phone"));
    EXPECT_FALSE(app().window("settings"));
    EXPECT_TRUE(events->has("phone", WindowEvent::Kind::close_requested));
    EXPECT_FALSE(events->has("phone", WindowEvent::Kind::destroyed));
    EXPECT_TRUE(events->has("settings", WindowEvent::Kind::close_requested));
    EXPECT_TRUE(events->has("settings", WindowEvent::Kind::destroyed));
    // Locked only now, after the has() calls, which take the same mutex.
    std::lock_guard lock(events->m);
    EXPECT_EQ(events->focus, (std::vector<bool>{true, false}));  // gained at creation, then lost
}

// Once the loop has ended no hook runs: the windows left are destroyed
// without events, and the hooks (with what they captured) are let go before
// run() returns, while the application object still exists.
TEST_F(AppTest, NoHookRunsAfterTheLoopHasEnded) {
    auto events = std::make_shared<SeenEvents>();
    // Observes the record without keeping it alive, so its expiry shows that the last owner has
    // let go.
    std::weak_ptr<SeenEvents> watched = events;
    auto hooks = recording_hooks(events);
    hooks.command = [events](CommandCall&) { return false; };
    // Moved, not copied: a copy left in the test would hold its own reference to the record, and
    // the expiry check below could not succeed.
    start({}, std::move(hooks));
    auto tray = app().create_tray({"main", {}, "奥凡"}, [events](const App&, const TrayEvent&) {});
    ASSERT_TRUE(tray);
    settle();
    {
        // Emptied so that a destroyed event found later can only come from the shutdown. The lock
        // ends with this block, because a hook that needed it during stop() would block the loop.
        std::lock_guard lock(events->m);
        events->seen.clear();
    }
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(events->has("phone", WindowEvent::Kind::destroyed));
    // Drops the test's own reference; any reference still held by a hook or the tray handler would
    // keep the record alive.
    events.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(app().window("phone"));
}

// A request from another thread is only queued, and says so; on the main
// thread it has run and carries its outcome.
TEST_F(AppTest, RequestsFromOtherThreadsSayTheyAreOnlyQueued) {
    start();
    auto phone = *app().window("phone");
    auto queued = phone.set_title("甲");
    EXPECT_TRUE(queued);
    EXPECT_TRUE(queued.queued());
    // Starts empty so that a lambda which never ran is not mistaken for an answer of false.
    std::optional<bool> ran_queued;
    ASSERT_TRUE(app().run_on_main([&] { ran_queued = phone.set_title("乙").queued(); }));
    EXPECT_EQ(ran_queued, false);
    settle();
    EXPECT_EQ(engine_->window_state("phone")->title, "乙");
}

TEST_F(AppTest, TrayClicksReachTheirHandler) {
    start();
    std::promise<TrayEvent> clicked;
    auto tray = app().create_tray({"main", {}, "奥凡"}, [&](const App& a, const TrayEvent& e) {
        EXPECT_TRUE(a.is_main_thread());
        clicked.set_value(e);
    });
    ASSERT_TRUE(tray);
    EXPECT_EQ(engine_->tray_state("main")->icon_width, 16u);
    EXPECT_FALSE(app().create_tray({"main", {}, ""}, nullptr));
    // The refused call above, which reused the id `main`, leaves the first tray and its handler in
    // place: this click still arrives there.
    engine_->simulate_tray_click("main", {MouseButton::right, ButtonState::up, {1500, 1060}});
    auto f = clicked.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto e = f.get();
    EXPECT_EQ(e.button, MouseButton::right);
    EXPECT_EQ(e.state, ButtonState::up);
    EXPECT_EQ(e.position, (PhysicalPosition{1500, 1060}));
}

TEST_F(AppTest, CommandsRunOnTheMainThreadOneAtATime) {
    std::atomic<bool> on_main{true};
    ShellHooks hooks;
    hooks.command = [&](CommandCall& call) {
        if (!call.app().is_main_thread()) on_main = false;
        // Returning false means the hook doesn't know the command, and the caller is then answered
        // with a `not found` error.
        if (call.command != "who") return false;
        call.responder.resolve({{"label", call.label}, {"args", call.args}});
        return true;
    };
    start({}, hooks);
    auto page = app_->router().attach("phone");
    ASSERT_TRUE(page);
    // A page can be attached only to a window that exists; otherwise the result is empty.
    EXPECT_FALSE(app_->router().attach("nowhere"));
    ASSERT_TRUE(app_->router().on_text(page, R"({"t":"invoke","id":1,"cmd":"who","args":{"x":1}})"));
    ASSERT_TRUE(app_->router().on_text(page, R"({"t":"invoke","id":2,"cmd":"what"})"));
    auto a1 = page->pop_wait(10s);
    auto a2 = page->pop_wait(10s);
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(Json::parse(a1->text),
              (Json{{"t", "answer"}, {"id", 1}, {"ok", true}, {"value", {{"label", "phone"}, {"args", {{"x", 1}}}}}}));
    EXPECT_EQ(Json::parse(a2->text),
              (Json{{"t", "answer"}, {"id", 2}, {"ok", false}, {"error", "command `what` not found"}}));
    // Checked after both answers have arrived, so the hook has already run for both calls.
    EXPECT_TRUE(on_main);
    app_->router().detach(page);
}

TEST_F(AppTest, StateStoreHoldsOneValuePerType) {
    start();
    struct Shared {
        int n = 0;
    };
    EXPECT_EQ(app().state<Shared>(), nullptr);
    auto s = std::make_shared<Shared>();
    s->n = 7;
    EXPECT_TRUE(app().manage(s));
    // The second value is refused rather than replacing the first, so the read below still gives 7
    // and not the default 0.
    EXPECT_FALSE(app().manage(std::make_shared<Shared>()));
    EXPECT_EQ(app().state<Shared>()->n, 7);
}

TEST_F(AppTest, ExitCodesAndTheEndOfTheLoop) {
    start();
    // The code given to request_exit() comes back as the result of run(). TearDown() then finds no
    // thread left to stop.
    EXPECT_EQ(stop(3), 3);
    EXPECT_EQ(app().run_on_main([] {}).error(), "the event loop has ended");
    EXPECT_FALSE(app().window("phone"));
}

// Needs no fixture thread: the failed setup ends the loop, so run() returns on the test's own
// thread. The failure is reported as exit code 1, not as an error from run().
TEST(AppSetup, AFailingSetupEndsTheLoopWithCodeOne) {
    ShellHooks hooks;
    hooks.setup = [](const App&) -> Status { return orvane::err("no data folder"); };
    Application app(build_app_context(PageAssets{}), std::make_unique<HeadlessEngine>(), nullptr, std::move(hooks));
    auto code = app.run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
}

}  // namespace
