/*
 * Works out where the settings panel goes for a click and opens it there. settings_panel_placement
 * is plain arithmetic on the monitors and sizes it is given; place_settings_panel gathers these
 * from the shell, moves the panel, then shows and focuses it.
 */
#include "desktop/settings_panel_placement.hpp"

#include <nlohmann/json.hpp>

#include "desktop/desktop_services.hpp"
#include "desktop/pixel_math.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {

// The right and bottom edges are excluded, so a point on the border of two adjoining monitors
// belongs to one: x = 1920 lies on the right-hand one.
bool holds(const shell::Monitor& m, double x, double y) {
    const double left = m.position.x, top = m.position.y;
    return left <= x && x < left + m.size.width && top <= y && y < top + m.size.height;
}

}  // namespace

std::optional<shell::PhysicalPosition> settings_panel_placement(double x, double y,
                                                                std::span<const shell::Monitor> monitors,
                                                                std::optional<shell::PhysicalSize> outer) {
    const shell::Monitor* monitor = nullptr;
    for (const auto& m : monitors) {
        if (holds(m, x, y)) {
            monitor = &m;
            break;
        }
    }
    if (!monitor) return std::nullopt;
    const double s = monitor->scale_factor;
    std::int64_t w, h;
    if (outer && outer->width != 0 && outer->height != 0) {
        w = outer->width;
        h = outer->height;
    } else {
        // At scale 1.25 the default size is 405 x 425 and the margin 10.
        w = pixels::ceil<std::uint32_t>(kSettingsPanelLogicalWidth * s);
        h = pixels::ceil<std::uint32_t>(kSettingsPanelLogicalHeight * s);
    }
    const std::int64_t g = pixels::trunc<std::int32_t>(kSettingsPanelLogicalMargin * s);
    const shell::Rect& work = monitor->work_area;
    const std::int64_t wx = work.position.x, wy = work.position.y;
    const std::int64_t ww = work.size.width, wh = work.size.height;
    const std::int64_t px = pixels::trunc<std::int32_t>(x), py = pixels::trunc<std::int32_t>(y);

    // With that size and a work area of 1920 x 1040 at the origin, a click at (1800, 1060) wants
    // left 1598 and is held to 1505; top 625 is held to 605. A panel too large for the area keeps
    // its left and top edges inside.
    const std::int64_t left = pixels::clamp_low_wins(px - w / 2, wx + g, wx + ww - w - g);
    const std::int64_t above = py - h - g;
    const std::int64_t wanted_top = above < wy ? py + g : above;
    const std::int64_t top = pixels::clamp_low_wins(wanted_top, wy + g, wy + wh - h - g);
    return shell::PhysicalPosition{pixels::saturate<std::int32_t>(left), pixels::saturate<std::int32_t>(top)};
}

void place_settings_panel(const shell::App& app, double x, double y) {
    auto settings = app.window(kSettingsLabel);
    if (!settings) return;
    // Placement is optional: if the monitors can't be read or none holds the click, the panel is
    // still shown, without being moved.
    if (auto monitors = app.monitors()) {
        std::optional<shell::PhysicalSize> outer;
        if (auto size = settings->outer_size()) outer = *size;
        if (auto position = settings_panel_placement(x, y, *monitors, outer)) {
            (void)settings->set_outer_position(*position);
        }
    }
    (void)settings->show();
    (void)settings->set_focus();
    (void)app.emit_to_all(events::sync, nullptr);
}

}  // namespace orvane
