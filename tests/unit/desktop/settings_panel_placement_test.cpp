// Where the settings panel opens for a tray click, as a table, and what the
// tray's right click does to the real settings window.
#include <gtest/gtest.h>

#include "desktop/desktop_services.hpp"
#include "desktop/settings_panel_placement.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

namespace {

// The bounds and the work area are passed separately so a case can put the taskbar at either edge.
// A Rect is a position and a size, not two corners: {{0, 40}, {1920, 1040}} ends at y 1080.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, shell::Rect work, double scale) {
    Monitor m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_area = work;
    m.scale_factor = scale;
    return m;
}

}  // namespace

TEST(SettingsPanelPlacement, Table) {
    const Monitor taskbar_below = monitor(0, 0, 1920, 1080, {{0, 0}, {1920, 1040}}, 1.0);
    const Monitor taskbar_above = monitor(0, 0, 1920, 1080, {{0, 40}, {1920, 1040}}, 1.0);
    // The fallback size and the margin follow the scale: 324 x 340 becomes 486 x 510 and a margin
    // of 8 becomes 12, so the corner click lands at 2880 - 486 - 12 = 2382 and 1560 - 510 - 12 =
    // 1038.
    const Monitor scaled = monitor(0, 0, 2880, 1620, {{0, 0}, {2880, 1560}}, 1.5);
    const Monitor narrow = monitor(0, 0, 300, 1080, {{0, 0}, {300, 1040}}, 1.0);
    const Monitor left_of_primary = monitor(-1920, 0, 1920, 1080, {{-1920, 0}, {1920, 1040}}, 1.0);
    const Monitor huge = monitor(0, 0, 4000000000u, 4000000000u, {{0, 0}, {4000000000u, 4000000000u}}, 1.0);
    const PhysicalSize panel{324, 340};
    struct Case {
        const char* name;
        double x, y;
        std::vector<Monitor> monitors;
        std::optional<PhysicalSize> outer;
        std::optional<PhysicalPosition> at;
    };
    // With a margin of 8 the panel is centred on the click and sits above it, then is clamped to
    // the work area: 500 - 162 = 338 and 700 - 340 - 8 = 352. In the narrow work area the right
    // limit is negative (300 - 324 - 8), and the left margin wins. The huge click is first capped
    // at 2147483647, then 162 and 348 come off it.
    const Case cases[] = {
        {"bottom-right corner, taskbar below", 1919, 1079, {taskbar_below}, panel, PhysicalPosition{1588, 692}},
        {"centred above the click", 1000, 1060, {taskbar_below}, panel, PhysicalPosition{838, 692}},
        {"room above", 500, 700, {taskbar_below}, panel, PhysicalPosition{338, 352}},
        {"taskbar above: below the click, then the margin", 960, 20, {taskbar_above}, panel,
         PhysicalPosition{798, 48}},
        {"unreadable size at 150 %: 486 x 510, margin 12", 2870, 1610, {scaled}, std::nullopt,
         PhysicalPosition{2382, 1038}},
        {"a zero side counts as unreadable", 2870, 1610, {scaled}, PhysicalSize{0, 340},
         PhysicalPosition{2382, 1038}},
        {"work area narrower than the panel", 150, 1000, {narrow}, panel, PhysicalPosition{8, 652}},
        {"on no monitor", 5000, 5000, {taskbar_below}, panel, std::nullopt},
        {"right edge is outside", 1920, 500, {taskbar_below}, panel, std::nullopt},
        {"first monitor holding the point", -10.7, 1030.9, {taskbar_below, left_of_primary}, panel,
         PhysicalPosition{-332, 682}},
        {"no monitors", 10, 10, {}, panel, std::nullopt},
        {"positions saturate", 3.9e9, 3.9e9, {huge}, panel, PhysicalPosition{2147483485, 2147483299}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_panel_placement(c.x, c.y, c.monitors, c.outer), c.at) << c.name;
    }
}

TEST(SettingsPanelPlacement, TrayClickPlacesShowsAndSyncs) {
    TestApp t;
    TestPage phone(t.router(), "phone");
    // Listens before the first click, because the sync is sent during placement and a later
    // listener could miss it.
    phone.listen("sync");
    // Twice: the second call finds the panel visible and still announces it.
    for (int i = 0; i < 2; ++i) {
        t.on_main([&] { place_settings_panel(t.app(), 1919, 1079); });
        auto w = t.window("settings");
        EXPECT_TRUE(w->visible);
        EXPECT_TRUE(w->focused);
        EXPECT_EQ(w->position, (PhysicalPosition{1588, 692}));
        auto sync = phone.next_event();
        ASSERT_TRUE(sync);
        EXPECT_EQ(sync->first, "sync");
        EXPECT_TRUE(sync->second.is_null());
    }
}

TEST(SettingsPanelPlacement, PointOnNoMonitorShowsThePanelWhereItWas) {
    TestApp t;
    // A position set beforehand tells an untouched window from one that was placed somewhere by
    // default.
    t.on_main([&] { (void)t.app().window("settings")->set_outer_position(PhysicalPosition{100, 200}); });
    t.on_main([&] { place_settings_panel(t.app(), -5000, -5000); });
    EXPECT_EQ(t.window("settings")->position, (PhysicalPosition{100, 200}));
    EXPECT_TRUE(t.window("settings")->visible);
}
