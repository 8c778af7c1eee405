// The settings panel's geometry as tables, the resize on the headless
// backend, and starting the Windows Features dialog.
#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fakes/fake_tool/fake_tools.hpp"
#include "main/dispatcher.hpp"
#include "main/settings_panel.hpp"
#include "support/app_harness.hpp"
#include "support/wait_until.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::Rect;

// The expected values are the work area height divided by the scale, less 16, held between 240 and
// 560. A height of 500 at 1.0 gives 484; 480 at 2.0 gives 240 - 16 = 224, which is raised to 240.
// With no work area the limit is 520, whatever the scale.
TEST(SettingsPanelGeometry, MaximumHeight) {
    struct Case {
        std::optional<std::uint32_t> work_area_height;
        double scale;
        double max;
    };
    const Case cases[] = {
        {1040, 1.0, 560}, {1032, 1.5, 560}, {600, 1.0, 560}, {500, 1.0, 484},
        {480, 2.0, 240},  {0, 1.0, 240},    {std::nullopt, 1.0, 520}, {std::nullopt, 3.0, 520},
        {4294967295u, 1.0, 560},
    };
    // A missing work area prints as 0, just like the real 0 row; the expected maximum, 520 or 240,
    // tells them apart.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(settings_panel_max_height(c.work_area_height, c.scale), c.max)
            << c.work_area_height.value_or(0) << " @" << c.scale;
    }
}

// The request is held between 240 and the given maximum, and fractions survive: 300.5 stays 300.5.
// Zero and negative requests end at 240, and 1e300 ends at the maximum.
TEST(SettingsPanelGeometry, RequestedHeight) {
    struct Case {
        double requested, max, height;
    };
    const Case cases[] = {
        {700, 560, 560}, {100, 560, 240}, {0, 560, 240},   {-50, 560, 240}, {300, 560, 300},
        {300.5, 560, 300.5}, {600, 240, 240}, {500, 484, 484}, {1e300, 520, 520},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(settings_panel_height(c.requested, c.max), c.height) << c.requested;
}

// The margin is 8 times the scale with the fraction dropped. At 1.99 that is 15.92, so 15, where
// rounding would give 16.
TEST(SettingsPanelGeometry, MarginIsCutNotRounded) {
    const std::pair<double, std::int32_t> cases[] = {{1.0, 8}, {1.1, 8}, {1.25, 10}, {1.5, 12}, {1.99, 15}, {2.0, 16}};
    for (auto [scale, margin] : cases) EXPECT_EQ(settings_panel_margin(scale), margin) << scale;
}

// The width is 324 times the scale and the height is scaled the same way, with fractions rounded
// up. A scale of 1e10 must stop at the largest 32-bit value instead of wrapping to a small size.
TEST(SettingsPanelGeometry, FallbackOuterSize) {
    EXPECT_EQ(settings_panel_fallback_outer(300, 1.0), (PhysicalSize{324, 300}));
    EXPECT_EQ(settings_panel_fallback_outer(300, 1.5), (PhysicalSize{486, 450}));
    EXPECT_EQ(settings_panel_fallback_outer(301, 1.25), (PhysicalSize{405, 377}));  // ceil(376.25)
    EXPECT_EQ(settings_panel_fallback_outer(560, 1e10), (PhysicalSize{4294967295u, 4294967295u}));
}

// The new y is the old bottom edge less the new height: 600 + 400 - 500 = 500 in the first row.
// Both coordinates are then kept a margin inside the work area.
TEST(SettingsPanelGeometry, PlacementKeepsTheBottomEdge) {
    const Rect work{{0, 0}, {1920, 1040}};
    struct Case {
        const char* what;
        PhysicalPosition old_position;
        PhysicalSize old_outer, new_outer;
        Rect work;
        double scale;
        PhysicalPosition expected;
    };
    // Right limit: 1920 - 324 - 8 = 1588. Bottom limit: 1040 - 400 - 8 = 632. Where the panel does
    // not fit, the limits cross (300 - 324 - 8 = -32 against 8) and the left or top one wins, so
    // the panel's top left corner stays reachable. At scale 1.25 the margin is 10, hence 1920 -
    // 486 - 10 = 1424.
    const Case cases[] = {
        {"grows upwards", {1500, 600}, {324, 400}, {324, 500}, work, 1.0, {1500, 500}},
        {"shrinks downwards", {1500, 500}, {324, 500}, {324, 300}, work, 1.0, {1500, 700}},
        {"top held at the margin", {1500, 50}, {324, 400}, {324, 500}, work, 1.0, {1500, 8}},
        {"right edge held", {1900, 500}, {324, 400}, {324, 400}, work, 1.0, {1588, 500}},
        {"left edge held", {-40, 500}, {324, 400}, {324, 400}, work, 1.0, {8, 500}},
        {"bottom held", {100, 900}, {324, 400}, {324, 400}, work, 1.0, {100, 632}},
        {"wider than the work area", {50, 100}, {324, 400}, {324, 400}, Rect{{0, 0}, {300, 1040}}, 1.0, {8, 100}},
        {"taller than the work area", {50, 100}, {324, 400}, {324, 900}, Rect{{0, 0}, {1920, 800}}, 1.0, {50, 8}},
        {"margin from the scale", {1900, 0}, {486, 600}, {486, 600}, work, 1.25, {1424, 10}},
        {"work area not at the origin", {-1500, 300}, {324, 400}, {324, 560}, Rect{{-1920, 40}, {1920, 1000}}, 1.0,
         {-1500, 140}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_panel_position(c.old_position, c.old_outer, c.new_outer, c.work, c.scale), c.expected)
            << c.what;
    }
}

// The sums here leave the 32-bit range, so they need wider arithmetic and a final clamp. In the
// first call even the margin is far above INT32_MAX.
TEST(SettingsPanelGeometry, ExtremeValuesStayInRange) {
    auto p = settings_panel_position({INT32_MAX, INT32_MAX}, {4294967295u, 4294967295u}, {0, 0},
                                     Rect{{INT32_MAX, INT32_MAX}, {4294967295u, 4294967295u}}, 1e12);
    EXPECT_EQ(p, (PhysicalPosition{INT32_MAX, INT32_MAX}));
    // The old bottom edge less the new height lies far below INT32_MIN; the top limit, work area
    // edge plus margin 8, brings it back.
    auto q = settings_panel_position({INT32_MIN, INT32_MIN}, {0, 0}, {4294967295u, 4294967295u},
                                     Rect{{INT32_MIN, INT32_MIN}, {0, 0}}, 1.0);
    EXPECT_EQ(q, (PhysicalPosition{INT32_MIN + 8, INT32_MIN + 8}));
}

namespace {

TestApp::Options panel_options() {
    TestApp::Options o;
    o.command = invoke_handler;
    return o;
}

}  // namespace

// The three calls run on one window, so each starts from the position the one before left. The
// bottom edge must stay at 940 throughout: 940 - 400 = 540, then 940 - 560 = 380, then 940 - 240 =
// 700.
TEST(ResizeSettingsPanel, ResizesAndKeepsTheBottomEdge) {
    TestApp t(panel_options());
    t.on_main([&] { (void)t.app().window("settings")->set_outer_position(PhysicalPosition{1500, 600}); });
    TestPage page(t.router(), "settings");
    // 340 high at y 600: the bottom edge is at 940.
    auto a = page.call("resize_settings_panel", {{"height", 400}});
    EXPECT_TRUE(a.ok && a.value.is_null()) << a.frame;
    auto w = t.window("settings");
    EXPECT_EQ(w->size, (PhysicalSize{324, 400}));
    EXPECT_EQ(w->position, (PhysicalPosition{1500, 540}));

    EXPECT_TRUE(page.call("resize_settings_panel", {{"height", 10000}}).ok);
    EXPECT_EQ(t.window("settings")->size, (PhysicalSize{324, 560}));
    EXPECT_EQ(t.window("settings")->position, (PhysicalPosition{1500, 380}));

    EXPECT_TRUE(page.call("resize_settings_panel", {{"height", -3.5}}).ok);
    EXPECT_EQ(t.window("settings")->size, (PhysicalSize{324, 240}));
    EXPECT_EQ(t.window("settings")->position, (PhysicalPosition{1500, 700}));
}

TEST(ResizeSettingsPanel, WhatItDoesWhenThingsFail) {
    TestApp t(panel_options());
    t.on_main([&] { (void)t.app().window("settings")->set_outer_position(PhysicalPosition{100, 600}); });
    auto settings = [&]() -> JournalWindow& { return *t.engine->windows.at("settings"); };
    auto resize = [&](double h) {
        Status s;
        t.on_main([&] { s = resize_settings_panel(t.app(), h); });
        return s;
    };

    // Not finite: nothing at all.
    t.journal->clear();
    EXPECT_TRUE(resize(std::nan("")));
    EXPECT_TRUE(resize(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(t.journal->entries(), std::vector<std::string>{});

    // No monitor: at most 520, and the panel is not moved.
    t.on_main([&] { settings().fail_monitor = true; });
    t.journal->clear();
    EXPECT_TRUE(resize(700));
    EXPECT_EQ(t.window("settings")->size, (PhysicalSize{324, 520}));
    EXPECT_EQ(t.journal->entries(), std::vector<std::string>{"settings.set_inner_size"});

    // The old outer size cannot be read: resized, not moved.
    t.on_main([&] {
        settings().fail_monitor = false;
        settings().fail_outer_size = true;
    });
    t.journal->clear();
    EXPECT_TRUE(resize(300));
    EXPECT_EQ(t.journal->entries(), std::vector<std::string>{"settings.set_inner_size"});

    // A refused resize is the answer.
    t.on_main([&] {
        settings().fail_outer_size = false;
        settings().fail_resize = true;
    });
    TestPage page(t.router(), "settings");
    EXPECT_EQ(page.call("resize_settings_panel", {{"height", 300}}).error(), "resize refused");
}

// On a monitor at scale 2 with a work area 1040 high the bound is
// 1040 / 2 - 16 = 504; a scale that cannot be read counts as 1.0, which
// bounds the panel at 560 instead.
TEST(ResizeSettingsPanel, AnUnreadableScaleCountsAsOne) {
    TestApp::Options o = panel_options();
    shell::Monitor monitor = shell::default_headless_monitor();
    monitor.scale_factor = 2.0;
    o.headless.monitors = {monitor};
    TestApp t(std::move(o));
    auto resize = [&](double h) {
        Status s;
        t.on_main([&] { s = resize_settings_panel(t.app(), h); });
        return s;
    };
    ASSERT_EQ(t.window("settings")->scale, 2.0);

    EXPECT_TRUE(resize(700));
    EXPECT_EQ(t.window("settings")->size, (PhysicalSize{648, 1008}));  // 324 x 504 at scale 2

    t.on_main([&] { t.engine->windows.at("settings")->fail_scale = true; });
    EXPECT_TRUE(resize(700));
    EXPECT_EQ(t.window("settings")->size, (PhysicalSize{648, 1120}));  // 324 x 560 at scale 2
}

TEST(ResizeSettingsPanel, NoSettingsWindowIsNotAnError) {
    TestApp::Options o = panel_options();
    // The app then has no settings window, so the call has to come from the phone page. It still
    // answers null.
    o.refuse_windows = {"settings"};
    TestApp t(std::move(o));
    TestPage page(t.router(), "phone");
    auto a = page.call("resize_settings_panel", {{"height", 300}});
    EXPECT_TRUE(a.ok && a.value.is_null()) << a.frame;
}

TEST(OpenWindowsFeatures, StartErrors) {
    auto none = open_windows_features_at(std::nullopt);
    ASSERT_FALSE(none);
    // rfind with position 0 is a prefix test: the error must start with the fixed text, and
    // details may follow.
    EXPECT_EQ(none.error().rfind(std::string(kFeaturesDialogError), 0), 0u);

    TempFolder folder;
    // The folder is new and the program was not put there, so the start fails with error 2, which
    // means "file not found" on both Windows and Linux.
    auto missing = open_windows_features_at(folder / "optionalfeatures.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind(std::string(kFeaturesDialogError), 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    // The program of this host: on Linux there is no such dialog.
    auto here = open_windows_features();
    // The outcome is fixed only on a host without the dialog, so only there is it checked.
    if (!os::host().has_features_dialog) {
        ASSERT_FALSE(here);
        EXPECT_EQ(here.error().rfind(std::string(kFeaturesDialogError), 0), 0u);
    }
}

// The dialog is started and left running: Ok at once, and the program ran
// once with no arguments.
TEST(OpenWindowsFeatures, StartsTheDialog) {
    TempFolder folder;
    FakeTools fake{folder.path()};
    const os::Path dialog = fake.install(folder.path() / "bin", "optionalfeatures");
    fake.set_scenario({{"default", {{"exit", 0}}}});
    auto started = open_windows_features_at(dialog);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_until([&] { return fake.calls("optionalfeatures").size() == 1; }));
    EXPECT_EQ(fake.calls("optionalfeatures")[0], std::vector<std::string>{});
}
