// The watcher as timelines over scripted answers and a time the test moves
// (bounds saved after settling, the first sample never saved, auto-hide and
// its resets, the activate marker), its thread's start, stop and end, and the
// real watcher on the headless backend taking up a second start's marker.
#include <gtest/gtest.h>

#include "desktop/desktop_services.hpp"
#include "desktop/phone_window_watcher.hpp"
#include "support/wait_until.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::PhysicalPosition;
using shell::PhysicalSize;

namespace {

// Answers a test sets; what the watcher did, in order.
struct ScriptedPorts final : WatcherPorts {
    // The defaults describe a quiet phone: visible, 342 x 672 at (100, 100), with the cursor
    // inside and auto-hide off. A test changes only the answers it is about.
    bool quit = false;
    bool marker = false;
    bool marker_removable = true;
    bool exists = true;
    // An empty optional stands for a query that failed, which the watcher must tell apart from a
    // plain no.
    std::optional<bool> visible = true, minimized = false, maximized = false;
    std::optional<PhysicalPosition> position = PhysicalPosition{100, 100};
    std::optional<PhysicalSize> inner = PhysicalSize{342, 672};
    std::optional<PhysicalSize> outer = PhysicalSize{342, 672};
    bool hide_on = false;
    WatchTime shown{};
    bool settings = false;
    std::optional<PhysicalPosition> cursor = PhysicalPosition{200, 200};
    // Timeline::run finds actions by these exact strings, so a new action needs its own text here
    // and the same text in the test.
    std::vector<std::string> did;
    std::vector<Bounds> saved;

    bool quitting() override { return quit; }
    bool activate_marker_present() override { return marker; }
    bool remove_activate_marker() override {
        // Records the attempt even when the removal then fails.
        did.push_back("remove marker");
        if (marker_removable) marker = false;
        return marker_removable;
    }
    void show_phone() override { did.push_back("show"); }
    bool phone_exists() override { return exists; }
    std::optional<bool> phone_visible() override { return visible; }
    std::optional<bool> phone_minimized() override { return minimized; }
    std::optional<bool> phone_maximized() override { return maximized; }
    std::optional<PhysicalPosition> phone_outer_position() override { return position; }
    std::optional<PhysicalSize> phone_inner_size() override { return inner; }
    std::optional<PhysicalSize> phone_outer_size() override { return outer; }
    void save_bounds(const Bounds& b) override {
        did.push_back("save");
        saved.push_back(b);
    }
    bool auto_hide() override { return hide_on; }
    WatchTime shown_at() override { return shown; }
    bool settings_visible() override { return settings; }
    std::optional<PhysicalPosition> cursor_position() override { return cursor; }
    // Only records the call and leaves `visible` true, so the watcher goes on seeing a shown phone
    // and can hide it again later in the same timeline.
    void hide_phone() override { did.push_back("hide"); }
};

// Passes every 140 ms from t0, as the thread runs them.
struct Timeline {
    ScriptedPorts ports;
    WatcherState state;
    // An hour after the clock's zero, which is also the default of `shown`. Unless a test sets it,
    // the phone therefore counts as shown long ago.
    WatchTime t0 = WatchTime{} + std::chrono::hours(1);
    int pass = 0;
    // Derived from the pass number instead of a real clock, so the timelines give the same result
    // on a slow machine.
    WatchTime now() const { return t0 + pass * kWatchInterval; }
    PassOutcome step() {
        // Counted up first, so the first pass is number 1 and runs at t0 + 140 ms.
        ++pass;
        return watcher_pass(state, ports, now());
    }
    // Runs passes; the pass numbers at which `what` happened.
    std::vector<int> run(int passes, const std::string& what) {
        std::vector<int> at;
        for (int i = 0; i < passes; ++i) {
            // Counts before and after the pass, so actions from earlier runs do not matter and a
            // pass is listed once however often the action occurred in it.
            auto before = std::count(ports.did.begin(), ports.did.end(), what);
            step();
            if (std::count(ports.did.begin(), ports.did.end(), what) > before) at.push_back(pass);
        }
        return at;
    }
};

}  // namespace

TEST(WatcherBounds, FirstSampleIsNotSaved) {
    Timeline t;
    // Twenty passes are 2.8 s, well past the settling time, so a save would have shown up. The
    // first sample only gives later ones something to compare with.
    EXPECT_EQ(t.run(20, "save"), std::vector<int>{});
}

TEST(WatcherBounds, SavedOnceAboutAFifthSampleAfterTheDragEnded) {
    Timeline t;
    t.run(2, "save");
    // A drag over five passes, then still.
    for (int i = 0; i < 5; ++i) {
        // The first round repeats the starting position. The real changes are the four steps from
        // 110 to 140, and each one starts the wait anew.
        t.ports.position = PhysicalPosition{100 + 10 * i, 100};
        EXPECT_EQ(t.run(1, "save"), std::vector<int>{}) << "saved during the drag";
    }
    const int last_change = t.pass;
    auto saves = t.run(10, "save");
    // The save comes five passes, or 700 ms, after the last change. Comparing the whole list also
    // proves that the remaining passes save nothing more.
    ASSERT_EQ(saves, std::vector<int>{last_change + 5});
    EXPECT_EQ(t.ports.saved.back(), (Bounds{140, 100, 342, 672}));
}

TEST(WatcherBounds, HiddenOrMinimisedTakesNoSamplesAndAMaximisedWindowIsNotSaved) {
    Timeline t;
    t.run(1, "save");
    // Differs from the first sample, so this is a change and starts the wait that the hidden phase
    // below interrupts.
    t.ports.inner = PhysicalSize{400, 700};
    t.run(1, "save");  // the change
    // No sample is taken while hidden, but time goes on and the start of the wait is kept. That is
    // why the reappearing window is saved at once instead of after another five passes.
    t.ports.visible = false;
    EXPECT_EQ(t.run(10, "save"), std::vector<int>{});
    t.ports.visible = true;
    t.ports.minimized = true;
    EXPECT_EQ(t.run(3, "save"), std::vector<int>{});
    // Shown again with the same bounds: saved at the first sample.
    t.ports.minimized = std::nullopt;  // unreadable counts as not minimised
    auto reappeared = t.run(1, "save");
    EXPECT_EQ(reappeared, std::vector<int>{t.pass});

    t.ports.position = PhysicalPosition{0, 0};
    // The new position would be due for saving within these ten passes, so an empty list shows
    // that the maximised state holds it back.
    t.ports.maximized = true;
    EXPECT_EQ(t.run(10, "save"), std::vector<int>{});
    // Restored to other bounds: a new wait, then saved.
    t.ports.maximized = false;
    t.ports.position = PhysicalPosition{5, 5};
    const int restored = t.pass + 1;
    // The position differs from the maximised one, so the wait starts at the first restored pass
    // and not at the earlier change.
    EXPECT_EQ(t.run(10, "save"), std::vector<int>{restored + 5});
    // A failed maximised query counts as not maximised.
    t.ports.maximized = std::nullopt;
    t.ports.position = PhysicalPosition{6, 6};
    EXPECT_EQ(t.run(10, "save").size(), 1u);
}

TEST(WatcherBounds, UnreadableBoundsChangeNoTimer) {
    Timeline t;
    t.run(1, "save");
    // The change whose wait must survive the ten unreadable passes. Were they to restart it, the
    // first readable sample would be too early for a save.
    t.ports.position = PhysicalPosition{1, 1};
    t.run(1, "save");
    t.ports.inner = std::nullopt;
    EXPECT_EQ(t.run(10, "save"), std::vector<int>{});
    t.ports.inner = PhysicalSize{342, 672};
    auto readable = t.run(1, "save");
    EXPECT_EQ(readable, std::vector<int>{t.pass});  // settle_since kept running
}

TEST(WatcherAutoHide, HiddenAtTheFifthSampleOutside) {
    Timeline t;
    t.ports.hide_on = true;
    // Far enough back that the grace period after showing is over from the first pass.
    t.ports.shown = t.t0 - std::chrono::seconds(10);
    t.ports.cursor = PhysicalPosition{10, 10};
    // Outside since pass 1, the phone is hidden at pass 5. Hiding ends that wait, the next one
    // begins at pass 6 and is over at pass 10.
    EXPECT_EQ(t.run(12, "hide"), (std::vector<int>{5, 10}));
}

// A reset at pass 3 starts a new wait at pass 4, which ends at pass 8; the following one would end
// at 13, beyond the twelve passes. An unreadable answer leaves 5 and 10 as they are, so the wait
// runs from the first outside sample and does not count readable ones. The edge rows use 100 + 342
// = 442 and 100 + 672 = 772, which are already outside.
TEST(WatcherAutoHide, ResetsAndTheEdgeLine) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPorts&)> interrupt;  // at pass 3, for one pass
        std::vector<int> hides;                           // over 12 passes
    };
    const Case cases[] = {
        {"none", [](ScriptedPorts&) {}, {5, 10}},
        {"cursor back inside", [](ScriptedPorts& p) { p.cursor = PhysicalPosition{200, 200}; }, {8}},
        {"phone hidden", [](ScriptedPorts& p) { p.visible = false; }, {8}},
        {"visibility unreadable", [](ScriptedPorts& p) { p.visible = std::nullopt; }, {8}},
        {"minimised", [](ScriptedPorts& p) { p.minimized = true; }, {8}},
        {"auto_hide off", [](ScriptedPorts& p) { p.hide_on = false; }, {8}},
        {"settings panel visible", [](ScriptedPorts& p) { p.settings = true; }, {8}},
        {"cursor unreadable: no reset", [](ScriptedPorts& p) { p.cursor = std::nullopt; }, {5, 10}},
        {"outer size unreadable: no reset", [](ScriptedPorts& p) { p.outer = std::nullopt; }, {5, 10}},
        {"position unreadable: no reset", [](ScriptedPorts& p) { p.position = std::nullopt; }, {5, 10}},
        {"minimised unreadable: not minimised", [](ScriptedPorts& p) { p.minimized = std::nullopt; }, {5, 10}},
        {"on the right edge line: outside", [](ScriptedPorts& p) { p.cursor = PhysicalPosition{442, 200}; },
         {5, 10}},
        {"on the bottom edge line: outside", [](ScriptedPorts& p) { p.cursor = PhysicalPosition{200, 772}; },
         {5, 10}},
    };
    for (const auto& c : cases) {
        Timeline t;
        t.ports.hide_on = true;
        t.ports.shown = t.t0 - std::chrono::seconds(10);
        t.ports.cursor = PhysicalPosition{10, 10};
        std::vector<int> hides = t.run(2, "hide");
        // Keeps the answers from before the interruption. They are put back one by one, since
        // assigning the whole copy would also drop what `did` recorded in pass 3.
        ScriptedPorts saved = t.ports;
        c.interrupt(t.ports);
        auto at3 = t.run(1, "hide");
        hides.insert(hides.end(), at3.begin(), at3.end());
        t.ports.cursor = saved.cursor;
        t.ports.visible = saved.visible;
        t.ports.minimized = saved.minimized;
        t.ports.hide_on = saved.hide_on;
        t.ports.settings = saved.settings;
        t.ports.outer = saved.outer;
        t.ports.position = saved.position;
        auto rest = t.run(9, "hide");
        hides.insert(hides.end(), rest.begin(), rest.end());
        EXPECT_EQ(hides, c.hides) << c.name;
    }
}

TEST(WatcherAutoHide, GracePeriodAfterShowing) {
    Timeline t;
    t.ports.hide_on = true;
    t.ports.cursor = PhysicalPosition{10, 10};
    t.ports.shown = t.t0;  // shown just now: 2.2 s of grace = passes up to 15
    auto hides = t.run(25, "hide");
    ASSERT_FALSE(hides.empty());
    // Pass 15 is at 2100 ms and still within the grace period, pass 16 at 2240 ms is the first one
    // past it. The wait begins there, and its fifth sample is pass 20.
    EXPECT_EQ(hides.front(), 16 + 4);
}

TEST(WatcherMarker, ShowsOnceAndAStuckMarkerOnlyOnce) {
    Timeline t;
    t.ports.marker = true;
    EXPECT_EQ(t.run(3, "show"), std::vector<int>{1});
    EXPECT_FALSE(t.ports.marker);

    // A marker that cannot be removed: acted on once, not every pass.
    t.ports.marker = true;
    t.ports.marker_removable = false;
    // Passes 4 to 13 all see the marker, but only the first acts on it. Otherwise a file that
    // cannot be deleted would bring the phone to the front every 140 ms.
    EXPECT_EQ(t.run(10, "show"), std::vector<int>{4});
    // Once it has been gone, a new one counts again.
    t.ports.marker = false;
    // One pass has to see the marker gone (pass 14) before a new one counts at pass 15. It still
    // cannot be removed then, so it is the absence that re-arms the watcher.
    t.run(1, "show");
    t.ports.marker = true;
    EXPECT_EQ(t.run(3, "show"), std::vector<int>{15});
}

TEST(WatcherMarker, HandledEvenWhenThePhoneWindowIsGone) {
    Timeline t;
    t.ports.marker = true;
    t.ports.exists = false;
    // The marker is handled before the check for the window, so the request is not lost in the
    // very pass that ends the watcher.
    EXPECT_EQ(t.step(), PassOutcome::phone_gone);
    EXPECT_EQ(t.ports.did, (std::vector<std::string>{"remove marker", "show"}));
}

// ------------------------------------------------------------------ the thread

TEST(WatcherThread, EndsWhenThePhoneWindowGoesAndReportsIt) {
    auto ports = std::make_unique<ScriptedPorts>();
    // Stays valid after the unique_ptr is moved, because the object itself does not move. The
    // answer is set before start(), since the watcher's thread reads it without a lock.
    auto* p = ports.get();
    p->exists = false;
    std::promise<Status> ended;
    PhoneWindowWatcher w(std::move(ports), [&](Status s) { ended.set_value(s); }, std::chrono::milliseconds(1));
    ASSERT_TRUE(w.start());
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    // A phone window that has gone is a normal end and reported as a success.
    EXPECT_TRUE(f.get());
    w.join();
    EXPECT_FALSE(w.running());
}

TEST(WatcherThread, StopWakesItFromItsSleep) {
    // Atomic because the callback may run on the watcher's thread while this one is still in the
    // test.
    std::atomic<int> ended{0};
    // With an hour between passes the watcher can end in time only if request_stop interrupts the
    // sleep.
    PhoneWindowWatcher w(std::make_unique<ScriptedPorts>(), [&](Status) { ++ended; }, std::chrono::hours(1));
    ASSERT_TRUE(w.start());
    EXPECT_FALSE(w.start());  // once
    EXPECT_TRUE(w.running());
    const auto begun = std::chrono::steady_clock::now();
    w.request_stop();
    w.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    // The end is reported after a requested stop too, exactly once, and has been by the time
    // join() returns.
    EXPECT_EQ(ended.load(), 1);
}

TEST(WatcherThread, QuittingEndsItBeforeTheNextSleep) {
    auto ports = std::make_unique<ScriptedPorts>();
    ports->quit = true;
    std::promise<void> ended;
    // An hour's sleep would outlast the 5 s limit below, so quitting has to be noticed before the
    // thread goes to sleep.
    PhoneWindowWatcher w(std::move(ports), [&](Status) { ended.set_value(); }, std::chrono::hours(1));
    ASSERT_TRUE(w.start());
    EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
}

// ------------------------------------------------------------------ in the application

TEST(WatcherInTheApplication, SecondStartsMarkerShowsTheHiddenPhone) {
    TestApp t;
    t.on_main([&] { (void)t.app().window("phone")->hide(); });
    ASSERT_FALSE(t.window("phone")->visible);
    ASSERT_TRUE(os::write_file(t.shared().data_root / "activate", "show"));
    // The watcher runs on its own thread and sees the file at one of its next passes, so the test
    // polls instead of checking once.
    EXPECT_TRUE(wait_until([&] { return t.window("phone")->visible; }, 5s));
    EXPECT_TRUE(t.window("phone")->focused);
    // Can be checked without waiting, because the marker is removed before the phone is shown.
    EXPECT_FALSE(os::exists(t.shared().data_root / "activate"));
}

TEST(WatcherInTheApplication, MovedWindowsBoundsAreSaved) {
    TestApp t;
    // Moves the window, then reads prefs.json every 20 ms until it holds this position. A file
    // that is missing or cannot be parsed just means another round.
    auto saved_at = [&](PhysicalPosition at, std::chrono::milliseconds limit) {
        t.on_main([&] { (void)t.app().window("phone")->set_outer_position(at); });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            auto text = os::read_file(t.shared().data_root / "prefs.json");
            auto p = text ? parse_prefs(*text) : std::nullopt;
            if (p && p->bounds && p->bounds->x == at.x && p->bounds->y == at.y) return true;
        }
        return false;
    };
    // A move before the watcher's first sample is that sample, which is never
    // saved; a second move is then a change.
    const bool saved = saved_at({321, 123}, 2s) || saved_at({322, 124}, 5s);
    ASSERT_TRUE(saved);
    // The saved bounds must also be in the preferences in memory, or the next save from there
    // would write the old ones back.
    EXPECT_EQ(t.shared().prefs.get().bounds, parse_prefs(*os::read_file(t.shared().data_root / "prefs.json"))->bounds);
}
