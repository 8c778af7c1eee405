// fit_video: the bar metrics, the bar change and the picture fit as tables
// (worked examples, scales 1 to 2, saturation), and the command on the
// headless phone window (maximised, failures, minimum size).
#include <gtest/gtest.h>

#include "desktop/fit_video.hpp"
#include "main/dispatcher.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::Rect;

namespace {

// Begins at the origin, so the largest position a fitted window may have is simply 1920 minus its
// outer width and 1040 minus its outer height.
const Rect kWork{{0, 0}, {1920, 1040}};
// The smallest size in logical units with both bars shown. Each hidden bar takes 30 off the
// height, which gives 150, 120 and 90 in the table below.
constexpr double kMinW = 180, kMinH = 150;

}  // namespace

TEST(FitVideoMetrics, BarsAtEachScale) {
    struct Case {
        double scale;
        int shown;
        // One bar and the sum of the shown bars are rounded separately: at scale 1.25 a bar is
        // 37.5 and becomes 38, but two bars are 75, not 76. Adding up rounded bars would be a
        // pixel off.
        std::int32_t bar;
        std::uint32_t bars;
        double min_height;
    };
    const Case cases[] = {
        {1.0, 2, 30, 60, 150},  {1.0, 1, 30, 30, 120},  {1.0, 0, 30, 0, 90},
        {1.25, 1, 38, 38, 120}, {1.25, 2, 38, 75, 150}, {1.5, 2, 45, 90, 150},
        {2.0, 2, 60, 120, 150}, {2.0, 0, 60, 0, 90},
    };
    for (const auto& c : cases) {
        auto m = bar_metrics({342, 672}, c.scale, c.shown, kMinW, kMinH);
        EXPECT_EQ(m.bar, c.bar) << c.scale << " " << c.shown;
        EXPECT_EQ(m.bars, c.bars) << c.scale << " " << c.shown;
        EXPECT_EQ(m.viewport, 672 - c.bars) << c.scale << " " << c.shown;
        EXPECT_DOUBLE_EQ(m.min_height, c.min_height) << c.scale << " " << c.shown;
    }
    // The picture area never goes below 0; an unconfigured minimum below 30 x hidden bars stays 0.
    EXPECT_EQ(bar_metrics({100, 40}, 1.0, 2, 0, 0).viewport, 0u);
    // Two hidden bars would take 60 from a configured minimum of 0 and give -60 without the floor.
    EXPECT_DOUBLE_EQ(bar_metrics({100, 40}, 1.0, 0, 0, 0).min_height, 0);
    // A scale that is not a number gives 0-pixel bars instead of garbage.
    EXPECT_EQ(bar_metrics({100, 40}, std::nan(""), 2, 0, 0).bars, 0u);
}

// The height changes by the bars that come or go. The window also moves by the title bar's share
// in the opposite direction, so the picture below it keeps its place on the screen.
TEST(FitVideoBarChange, Table) {
    struct Case {
        const char* name;
        double scale;
        // The count after the change, because the minimum height must match the new state: with no
        // bars left, 100 - 60 = 40 is lifted to 90.
        int shown_after;
        PhysicalSize inner;
        PhysicalPosition at;
        // Its top limits an upward move only for a window that starts at or below it: y 10 stops
        // at 0, while y -5 goes on to -35. Without a work area there is no such stop.
        std::optional<Rect> work;
        // Kept apart because only the title bar sits above the picture. Hiding both bars at scale
        // 2 takes 120 off the height but moves the window down by only 60.
        std::int32_t bar_delta, title_delta;
        PhysicalSize inner_after;
        PhysicalPosition at_after;
    };
    const Case cases[] = {
        {"hide navigation at 1.25", 1.25, 1, {420, 840}, {100, 100}, kWork, -1, 0, {420, 802}, {100, 100}},
        {"show title bar moves up", 1.0, 2, {342, 642}, {100, 100}, kWork, 1, 1, {342, 672}, {100, 70}},
        {"show title bar at the work area top grows down", 1.0, 2, {342, 642}, {100, 0}, kWork, 1, 1,
         {342, 672}, {100, 0}},
        {"show title bar near the top stops at it", 1.0, 2, {342, 642}, {100, 10}, kWork, 1, 1, {342, 672},
         {100, 0}},
        {"above the work area it may move further up", 1.0, 2, {342, 642}, {100, -5}, kWork, 1, 1, {342, 672},
         {100, -35}},
        {"no work area known", 1.0, 2, {342, 642}, {100, 10}, std::nullopt, 1, 1, {342, 672}, {100, -20}},
        {"hide title bar moves down", 1.0, 1, {342, 672}, {100, 100}, kWork, -1, -1, {342, 642}, {100, 130}},
        {"hide both at 2", 2.0, 0, {684, 1344}, {0, 0}, kWork, -2, -1, {684, 1224}, {0, 60}},
        {"never below the minimum height", 1.0, 0, {342, 100}, {0, 0}, kWork, -2, -1, {342, 90}, {0, 30}},
        {"positions saturate", 2.0, 2, {342, 642}, {0, 2147483640}, std::nullopt, 1, -1, {342, 702},
         {0, 2147483647}},
        {"sizes saturate", 2.0, 2, {342, 4294967290u}, {0, 0}, std::nullopt, 2, 0, {342, 4294967295u}, {0, 0}},
    };
    for (const auto& c : cases) {
        auto m = bar_metrics(c.inner, c.scale, c.shown_after, kMinW, kMinH);
        auto p = plan_bar_change(c.inner, c.at, c.work, m, c.scale, c.bar_delta, c.title_delta);
        EXPECT_EQ(p.inner, c.inner_after) << c.name;
        EXPECT_EQ(p.position, c.at_after) << c.name;
    }
}

// Sizes follow the picture area, which is the inner size without the bars. A 342 x 672 window with
// two bars has 612 of picture height, so a 720 x 1440 video gets 306 x 612 and the window 306 x
// 672. For a 1440 x 720 video the area turns: 306 x 612 becomes 612 x 306, plus 60 of bars.
TEST(FitVideoPictureFit, Table) {
    struct Case {
        const char* name;
        // Width, height, the manual flag and, in one row, the earlier picture height. The flag
        // asks for a fit even if the orientation already matches, but a width of 0 still rules it
        // out. The earlier height replaces the current one: 612 plus one bar of 30 gives 642,
        // although the window had 642 of picture height.
        FitVideoRequest r;
        double scale;
        int shown;
        PhysicalSize inner;
        // What the window's border adds to the inner size. It counts against the work area: 1040 -
        // 39 - 60 leaves 941 for the picture, half of that is 470.5, rounded to 471, and the inner
        // height is 941 + 60 = 1001.
        PhysicalSize frame;
        Rect work;
        bool wanted;
        // Left empty where no fit is wanted, since the size is then not computed.
        PhysicalSize inner_after;
    };
    const Case cases[] = {
        {"fit button, 720 x 1440", {720, 1440, true}, 1.0, 2, {342, 672}, {}, kWork, true, {306, 672}},
        {"turned to landscape", {1440, 720, false}, 1.0, 2, {306, 672}, {}, kWork, true, {612, 366}},
        {"portrait in portrait: unchanged", {720, 1440, false}, 1.0, 2, {306, 672}, {}, kWork, false, {}},
        {"landscape in landscape: unchanged", {1440, 720, false}, 1.0, 2, {612, 366}, {}, kWork, false, {}},
        {"width 0", {0, 1440, true}, 1.0, 2, {306, 672}, {}, kWork, false, {}},
        {"previous picture height kept", {720, 1440, true, 612}, 1.0, 1, {342, 672}, {}, kWork, true, {306, 642}},
        {"fit button at 1.25", {720, 1440, true}, 1.25, 2, {428, 840}, {}, kWork, true, {383, 840}},
        {"fit button at 1.5", {720, 1440, true}, 1.5, 2, {513, 1008}, {}, kWork, true, {459, 1008}},
        {"fit button at 2", {720, 1440, true}, 2.0, 2, {684, 1344}, {}, {{0, 0}, {3840, 2080}}, true, {612, 1344}},
        {"lower bound lifts a tiny window", {720, 1440, true}, 1.0, 2, {100, 100}, {}, kWork, true, {180, 420}},
        {"a picture larger than the work area fits, frame and bars included", {4000, 8000, true}, 1.0, 2,
         {4000, 8060}, {16, 39}, kWork, true, {471, 1001}},
        {"upper bound below the lower bound: the minimum size still holds", {100, 10000, true}, 1.0, 2,
         {342, 672}, {}, kWork, true, {180, 1040}},
        {"work area smaller than the frame: never 0", {720, 1440, true}, 1.0, 0, {342, 672}, {20, 20},
         {{0, 0}, {10, 10}}, true, {180, 90}},
        {"largest picture: the scale stays finite", {4294967295u, 4294967295u, true}, 1.0, 2, {342, 672}, {}, kWork,
         true, {342, 402}},
    };
    for (const auto& c : cases) {
        auto m = bar_metrics(c.inner, c.scale, c.shown, kMinW, kMinH);
        // Stops the table on a wrong decision, because the expected size below has a meaning only
        // when the decision is right.
        ASSERT_EQ(picture_fit_wanted(c.r, c.inner, m), c.wanted) << c.name;
        if (!c.wanted) continue;
        EXPECT_EQ(plan_picture_size(c.r, c.inner, m, c.scale, c.frame, c.work), c.inner_after) << c.name;
    }
}

// A window that sticks out is pushed back to the nearest position that fits, here 1920 - 612 =
// 1308 and 1040 - 366 = 674. One larger than the work area goes to its top left corner. The last
// row has an edge at -2147483648 and a width of 4294967295, so the sums need more than 32 bits.
TEST(FitVideoPictureFit, KeepsTheWindowInsideTheWorkArea) {
    struct Case {
        PhysicalPosition at;
        PhysicalSize outer;
        Rect work;
        PhysicalPosition after;
    };
    const Case cases[] = {
        {{1800, 900}, {612, 366}, kWork, {1308, 674}},
        {{-50, -50}, {306, 672}, kWork, {0, 0}},
        {{100, 100}, {306, 672}, kWork, {100, 100}},
        {{500, 500}, {3000, 3000}, kWork, {0, 0}},
        {{-2147483647 - 1, 2147483647}, {10, 10}, {{-2147483647 - 1, 0}, {4294967295u, 100}}, {-2147483647 - 1, 90}},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_inside(c.at, c.outer, c.work), c.after);
}

// ------------------------------------------------------------------ the command on a window

namespace {

// The minimum is cleared first, so a minimum size found later was set by the command under test
// and not left over from the start of the application.
void put_phone(TestApp& t, PhysicalSize inner, PhysicalPosition at) {
    t.on_main([&] {
        auto phone = *t.app().window("phone");
        (void)phone.set_min_inner_size(std::nullopt);
        (void)phone.set_inner_size(inner);
        (void)phone.set_outer_position(at);
    });
}

// The status is captured by reference and read right after on_main, so this depends on on_main
// returning only once the lambda has run.
Status run_fit(TestApp& t, const FitVideoRequest& r) {
    Status s;
    t.on_main([&] { s = fit_video(t.app(), r); });
    return s;
}

}  // namespace

TEST(FitVideoCommand, WorkedExamplesOnTheWindow) {
    TestApp t;
    // Placed so that the fitted window would stick out on both axes: for 306 x 672 the largest
    // position is 1920 - 306 = 1614 and 1040 - 672 = 368.
    put_phone(t, {342, 672}, {1800, 900});
    ASSERT_TRUE(run_fit(t, {720, 1440, true}));
    EXPECT_EQ(t.window("phone")->size, (PhysicalSize{306, 672}));
    EXPECT_EQ(t.window("phone")->min_size, (shell::LogicalSize{180, 150}));
    // Moved back inside the 1920 x 1040 work area.
    EXPECT_EQ(t.window("phone")->position, (PhysicalPosition{1614, 368}));

    // Twice as wide now, so x must go back to 1920 - 612 = 1308. The lower height ends at 368 +
    // 366 = 734, so y has no reason to change.
    ASSERT_TRUE(run_fit(t, {1440, 720, false}));
    EXPECT_EQ(t.window("phone")->size, (PhysicalSize{612, 366}));
    EXPECT_EQ(t.window("phone")->position, (PhysicalPosition{1308, 368}));

    // The bars go away: the preferences already hold it; the picture area stays.
    t.shared().prefs.lock()->title_bar = false;
    t.shared().prefs.lock()->navigation = false;
    FitVideoRequest bars{1440, 720};
    // The height drops by two bars, 366 - 60 = 306, and the missing title bar moves the window
    // down from 368 to 398. The minimum follows the preferences set above, not these deltas: 150 -
    // 60 = 90.
    bars.bar_delta = -2;
    bars.title_bar_delta = -1;
    ASSERT_TRUE(run_fit(t, bars));
    EXPECT_EQ(t.window("phone")->size, (PhysicalSize{612, 306}));
    EXPECT_EQ(t.window("phone")->position, (PhysicalPosition{1308, 398}));
    EXPECT_EQ(t.window("phone")->min_size, (shell::LogicalSize{180, 90}));
}

TEST(FitVideoCommand, MaximisedWindowIsLeftAloneEntirely) {
    TestApp t;
    put_phone(t, {342, 672}, {0, 0});
    // A copy taken before the call. The same request shrinks an ordinary window to 306 x 672 and
    // sets a minimum, so equality shows that the command stopped before either step.
    const auto before = *t.window("phone");
    t.on_main([&] { t.engine->windows["phone"]->report_maximized = true; });
    ASSERT_TRUE(run_fit(t, {720, 1440, true}));
    EXPECT_EQ(t.window("phone")->size, before.size);
    EXPECT_EQ(t.window("phone")->min_size, before.min_size);
}

TEST(FitVideoCommand, WidthZeroOnlySetsTheMinimumSize) {
    TestApp t;
    put_phone(t, {342, 672}, {10, 10});
    // The bar count comes from the preferences in memory, not from the request. One hidden bar
    // gives the minimum of 150 - 30 = 120 although the width of 0 prevents a fit.
    t.shared().prefs.lock()->navigation = false;
    ASSERT_TRUE(run_fit(t, {0, 1440, true}));
    EXPECT_EQ(t.window("phone")->size, (PhysicalSize{342, 672}));
    EXPECT_EQ(t.window("phone")->min_size, (shell::LogicalSize{180, 120}));
}

TEST(FitVideoCommand, FirstFailedRequestAnswers) {
    struct Case {
        const char* name;
        std::function<void(JournalWindow&)> fault;
        FitVideoRequest r;
        std::string error;
        // Shows how far the command came: the scale is read before the minimum size is set, while
        // monitor, outer size and resize come after it. A later failure does not take the new
        // minimum back.
        bool min_size_set;
    };
    FitVideoRequest bar_change{720, 1440};
    // A delta other than 0 makes this a bar change instead of a picture fit.
    bar_change.bar_delta = -1;
    const Case cases[] = {
        {"scale", [](JournalWindow& w) { w.fail_scale = true; }, {720, 1440, true}, "scale refused", false},
        {"monitor in a picture fit", [](JournalWindow& w) { w.fail_monitor = true; }, {720, 1440, true},
         "monitor refused", true},
        {"outer size", [](JournalWindow& w) { w.fail_outer_size = true; }, {720, 1440, true}, "outer size refused",
         true},
        {"resize", [](JournalWindow& w) { w.fail_resize = true; }, {720, 1440, true}, "resize refused", true},
        {"resize in a bar change", [](JournalWindow& w) { w.fail_resize = true; }, bar_change, "resize refused",
         true},
    };
    for (const auto& c : cases) {
        TestApp t;
        put_phone(t, {342, 672}, {10, 10});
        // Set after put_phone, so that the starting size and position are in place before the
        // window begins to refuse requests.
        t.on_main([&] { c.fault(*t.engine->windows["phone"]); });
        Status s = run_fit(t, c.r);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error(), c.error) << c.name;
        EXPECT_EQ(t.window("phone")->min_size.has_value(), c.min_size_set) << c.name;
    }
    // The monitor is no error in a bar change: the window simply may move up.
    TestApp t;
    put_phone(t, {342, 642}, {10, 10});
    t.on_main([&] { t.engine->windows["phone"]->fail_monitor = true; });
    // The title bar adds 30 above the picture, so y goes from 10 to -20. With a known work area it
    // would stop at 0, as in the table of bar changes.
    FitVideoRequest show_title{720, 1440};
    show_title.bar_delta = 1;
    show_title.title_bar_delta = 1;
    ASSERT_TRUE(run_fit(t, show_title));
    EXPECT_EQ(t.window("phone")->position, (PhysicalPosition{10, -20}));
}

TEST(FitVideoCommand, WithoutThePhoneWindowIsASuccess) {
    TestApp t;
    // A missing window is nothing to fit and no error here, unlike in apply_changed_prefs, which
    // fails without it.
    t.on_main([&] { (void)t.app().window("phone")->destroy(); });
    EXPECT_TRUE(run_fit(t, {720, 1440, true}));
}

TEST(FitVideoCommand, PageCallAnswersNull) {
    TestApp::Options o;
    o.command = invoke_handler;
    TestApp t(o);
    TestPage page(t.router(), "phone");
    // The deltas and the earlier picture height are left out, so the decoding must accept a call
    // without them. The command has no result beyond its status, which reaches the page as null.
    auto a = page.call("fit_video", {{"width", 720}, {"height", 1440}, {"manual", true}});
    ASSERT_TRUE(a.arrived);
    EXPECT_TRUE(a.ok) << a.frame;
    EXPECT_TRUE(a.value.is_null());
}
