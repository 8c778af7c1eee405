#include "main/settings_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/setup.hpp"

namespace orvane {

namespace {

std::uint32_t ceil_u32(double v) {
    // Written as a negated test so that NaN also gives 0; the upper limit below keeps the cast
    // within range.
    if (!(v > 0)) return 0;
    double c = std::ceil(v);
    if (c >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(c);
}

std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// v held between lo and max(lo, hi): the low end wins an empty range.
std::int64_t hold(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

}  // namespace

double settings_panel_max_height(std::optional<std::uint32_t> work_area_height, double scale) {
    if (!work_area_height) return kPanelUnknownMonitorMax;
    // The 16 is the 8 pixel margin at top and bottom. A work area 600 high at scale 1.5 gives 400
    // - 16 = 384; one 1040 high at 1.25 gives 816, cut to 560.
    double max = static_cast<double>(*work_area_height) / scale - 16;
    return std::min(std::max(max, kPanelMinHeight), kPanelMaxHeight);
}

double settings_panel_height(double requested, double max_height) {
    // Expects a limit of at least 240, which settings_panel_max_height provides, and a finite
    // request, which resize_settings_panel checks.
    return std::min(std::max(requested, kPanelMinHeight), max_height);
}

std::int32_t settings_panel_margin(double scale) {
    // At scale 1.25 this is 10, at 1.1 it is 8.8 cut to 8.
    double m = std::trunc(8 * scale);
    if (!(m > 0)) return 0;
    return to_i32(static_cast<std::int64_t>(std::min(m, 2147483647.0)));
}

shell::PhysicalSize settings_panel_fallback_outer(double height, double scale) {
    // Takes outer size as inner size, which fits a window made without decorations: 324 x 400 at
    // scale 1.25 becomes 405 x 500.
    return {ceil_u32(kPanelWidth * scale), ceil_u32(height * scale)};
}

shell::PhysicalPosition settings_panel_position(shell::PhysicalPosition old_position, shell::PhysicalSize old_outer,
                                                shell::PhysicalSize new_outer, const shell::Rect& work_area,
                                                double scale) {
    const std::int64_t m = settings_panel_margin(scale);
    const std::int64_t ax = work_area.position.x;
    const std::int64_t ay = work_area.position.y;
    const std::int64_t aw = work_area.size.width;
    const std::int64_t ah = work_area.size.height;
    const std::int64_t x = hold(old_position.x, ax + m, ax + aw - new_outer.width - m);
    // Old bottom edge less the new height: y 600 with height 400 growing to 500 gives y 500, and
    // the bottom stays at 1000. The cast to 64 bits keeps a negative y from turning unsigned in
    // the sum.
    const std::int64_t y = hold(std::int64_t(old_position.y) + old_outer.height - new_outer.height, ay + m,
                                ay + ah - new_outer.height - m);
    return {to_i32(x), to_i32(y)};
}

Status resize_settings_panel(const shell::App& app, double height) {
    auto window = app.window(kSettingsLabel);
    if (!window || !std::isfinite(height)) return {};

    double scale = 1.0;
    // The scale is a divisor later on, so an unreadable, zero or negative one is replaced by 1.
    if (auto s = window->scale_factor(); s && std::isfinite(*s) && *s > 0) scale = *s;

    std::optional<shell::Monitor> monitor;
    if (auto m = window->current_monitor(); m) monitor = *m;
    const double max_height = settings_panel_max_height(
        monitor ? std::optional<std::uint32_t>(monitor->work_area.size.height) : std::nullopt, scale);

    // Read before the resize, because the old bottom edge is worked out from these two values.
    auto old_position = window->outer_position();
    auto old_outer = window->outer_size();

    const double h1 = settings_panel_height(height, max_height);
    if (auto resized = window->set_inner_size(shell::LogicalSize{kPanelWidth, h1}); !resized) return resized.status();

    // Without a monitor or the old placement the panel keeps its new size, is not moved, and the
    // call still succeeds.
    if (monitor && old_position && old_outer) {
        auto read_back = window->outer_size();
        shell::PhysicalSize new_outer = read_back ? *read_back : settings_panel_fallback_outer(h1, scale);
        (void)window->set_outer_position(
            settings_panel_position(*old_position, *old_outer, new_outer, monitor->work_area, scale));
    }
    return {};
}

Status open_windows_features_at(const std::optional<os::Path>& program) {
    if (!program) return err(std::string(kFeaturesDialogError) + "this system has no Windows Features dialog");
    os::ProcessSpec spec;
    spec.program = *program;
    spec.output = os::Stdio::discard;
    spec.outlives_program = true;  // the user works in it after we are gone
    auto child = os::Child::spawn(spec);
    if (!child) return err(std::string(kFeaturesDialogError) + child.error().text);
    return {};  // the handles close here; the dialog runs on by itself
}

Status open_windows_features() { return open_windows_features_at(os::system_tool("optionalfeatures")); }

}  // namespace orvane
