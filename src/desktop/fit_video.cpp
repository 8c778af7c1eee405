/*
 * Resizes the phone window when a bar appears or goes, or when the picture needs another shape.
 * fit_video reads the window's state, derives the bar metrics, updates the minimum size and then
 * takes one of two paths: a bar change alters the height by whole bars and may move the window,
 * while a picture fit scales the picture and pulls the window back into the work area. The
 * planning functions only compute; the run_ functions query the window and apply the plan, size
 * first and position second. A missing or maximised window is left alone and counts as success.
 */
#include "desktop/fit_video.hpp"

#include <algorithm>

#include "desktop/desktop_services.hpp"
#include "desktop/pixel_math.hpp"
#include "state/app_state.hpp"
#include "state/window_labels.hpp"

namespace orvane {

BarMetrics bar_metrics(shell::PhysicalSize inner, double scale, int shown_bars, double min_width,
                       double min_height) {
    BarMetrics m;
    m.bar = pixels::round<std::int32_t>(kPhoneBarLogicalHeight * scale);
    // Rounded from the product: at 1.25 one bar is 38 and two are 75.
    m.bars = pixels::round<std::uint32_t>(kPhoneBarLogicalHeight * shown_bars * scale);
    // Clamped, so a window lower than its bars does not wrap round to a huge height.
    m.viewport = pixels::saturate<std::uint32_t>(std::int64_t{inner.height} - m.bars);
    m.min_width = min_width;
    // The configured minimum allows for both bars; each hidden one lowers it by a bar, but not
    // below 0.
    m.min_height = std::max(0.0, min_height - kPhoneBarLogicalHeight * (2 - shown_bars));
    return m;
}

WindowPlacement plan_bar_change(shell::PhysicalSize inner, shell::PhysicalPosition outer_position,
                                const std::optional<shell::Rect>& work, const BarMetrics& m, double scale,
                                std::int32_t bar_delta, std::int32_t title_bar_delta) {
    const std::int64_t y = outer_position.y;
    // With a bar of 38 and y at 100, showing the title bar gives 62 and hiding it gives 138. With
    // a title bar delta of 0 y stays, so the window grows or shrinks at its bottom.
    std::int64_t new_y = y - std::int64_t{m.bar} * title_bar_delta;
    // A shown title bar moves the window up by a bar so the picture keeps its
    // place, but not out of the top of a work area it started in.
    if (title_bar_delta > 0 && work && y >= work->position.y) new_y = std::max<std::int64_t>(new_y, work->position.y);
    std::int64_t h = std::int64_t{inner.height} + std::int64_t{m.bar} * bar_delta;
    h = std::max<std::int64_t>(h, pixels::round<std::uint32_t>(m.min_height * scale));
    h = std::max<std::int64_t>(h, 1);
    return {{inner.width, pixels::saturate<std::uint32_t>(h)},
            {outer_position.x, pixels::saturate<std::int32_t>(new_y)}};
}

bool picture_fit_wanted(const FitVideoRequest& r, shell::PhysicalSize inner, const BarMetrics& m) {
    // Also keeps zero out of the divisions in plan_picture_size.
    if (r.width == 0 || r.height == 0) return false;
    if (r.manual) return true;
    const bool picture_landscape = r.width > r.height;
    const bool area_landscape = inner.width > m.viewport;
    // Without manual, only a change of orientation resizes: 2400x1080 in a portrait area does,
    // 1080x2400 does not. A square counts as portrait.
    return picture_landscape != area_landscape;
}

shell::PhysicalSize plan_picture_size(const FitVideoRequest& r, shell::PhysicalSize inner, const BarMetrics& m,
                                      double scale, shell::PhysicalSize frame, const shell::Rect& work) {
    const double W = r.width, H = r.height;
    const double iw = inner.width, v = m.viewport, t = m.bars;
    double k;
    if (r.manual) {
        // The previous height is logical and needs the scale; v is already physical. A 1080x2400
        // picture in an area 400 wide and 800 high gets k = min(0.333, 0.370), so it becomes
        // 360x800.
        const double area = r.previous_viewport_height ? *r.previous_viewport_height * scale : v;
        k = pixels::min(area / H, iw / W);
    } else {
        // The shorter sides are matched, so a turn keeps the picture's size: from 360x800, a
        // 2400x1080 picture gets k = 360 / 1080 and becomes 800x360.
        k = pixels::min(iw, v) / pixels::min(W, H);
    }
    const double lower = pixels::max(m.min_width * scale / W, std::max(0.0, m.min_height * scale - t) / H);
    k = pixels::max(k, lower);
    const double room_w = static_cast<double>(std::max<std::int64_t>(0, std::int64_t{work.size.width} - frame.width));
    const double room_h = static_cast<double>(
        std::max<std::int64_t>(0, std::int64_t{work.size.height} - frame.height - std::int64_t{m.bars}));
    // Applied last: a picture larger than the work area fits into it.
    k = pixels::min(k, pixels::min(room_w / W, room_h / H));

    std::int64_t w = pixels::round<std::uint32_t>(W * k);
    // The bars are added after scaling because their height does not follow the picture's.
    std::int64_t h = std::int64_t{pixels::round<std::uint32_t>(H * k)} + m.bars;
    // Never ask for less than the window can be: its minimum size, 1 pixel.
    w = std::max<std::int64_t>({w, pixels::round<std::uint32_t>(m.min_width * scale), 1});
    h = std::max<std::int64_t>({h, pixels::round<std::uint32_t>(m.min_height * scale), 1});
    return {pixels::saturate<std::uint32_t>(w), pixels::saturate<std::uint32_t>(h)};
}

shell::PhysicalPosition keep_inside(shell::PhysicalPosition position, shell::PhysicalSize outer,
                                    const shell::Rect& work) {
    const std::int64_t wx = work.position.x, wy = work.position.y;
    // Floored at 0 so that clamp never gets an upper bound below its lower one; a window too large
    // for the work area then starts at its top left corner. A window 800 wide at x 1500 on a work
    // area from 0 to 1920 moves to 1120.
    const std::int64_t room_x = std::max<std::int64_t>(0, std::int64_t{work.size.width} - outer.width);
    const std::int64_t room_y = std::max<std::int64_t>(0, std::int64_t{work.size.height} - outer.height);
    return {pixels::saturate<std::int32_t>(std::clamp<std::int64_t>(position.x, wx, wx + room_x)),
            pixels::saturate<std::int32_t>(std::clamp<std::int64_t>(position.y, wy, wy + room_y))};
}

namespace {

shell::LogicalSize configured_min_size(const shell::App& app) {
    for (const auto& def : app.context().config.windows) {
        if (def.label == kPhoneLabel) return def.min_size.value_or(shell::LogicalSize{0, 0});
    }
    return {0, 0};
}

int shown_bars(const shell::App& app) {
    auto prefs = managed_state(app).prefs.lock();
    return (prefs->title_bar ? 1 : 0) + (prefs->navigation ? 1 : 0);
}

Status run_bar_change(const shell::Window& phone, const FitVideoRequest& r, shell::PhysicalSize inner,
                      const BarMetrics& m, double scale) {
    auto position = phone.outer_position();
    if (!position) return err(position.error());
    // Without a known work area the window may move above its top.
    std::optional<shell::Rect> work;
    if (auto monitor = phone.current_monitor(); monitor && *monitor) work = (*monitor)->work_area;
    const WindowPlacement next =
        plan_bar_change(inner, *position, work, m, scale, *r.bar_delta, r.title_bar_delta.value_or(0));
    if (auto s = phone.set_inner_size(next.inner); !s) return s.status();
    if (auto s = phone.set_outer_position(next.position); !s) return s.status();
    apply_phone_opacity(phone.app(), false);
    return {};
}

Status run_picture_fit(const shell::Window& phone, const FitVideoRequest& r, shell::PhysicalSize inner,
                       const BarMetrics& m, double scale) {
    if (!picture_fit_wanted(r, inner, m)) return {};
    auto monitor = phone.current_monitor();
    // A failed query is an error here, while no monitor at all means there is nothing to fit into.
    if (!monitor) return err(monitor.error());
    if (!*monitor) return {};
    const shell::Rect work = (*monitor)->work_area;
    auto outer = phone.outer_size();
    if (!outer) return err(outer.error());
    // The borders are measured before the resize; the new outer size is predicted from them below.
    const shell::PhysicalSize frame{
        pixels::saturate<std::uint32_t>(std::int64_t{outer->width} - inner.width),
        pixels::saturate<std::uint32_t>(std::int64_t{outer->height} - inner.height)};
    const shell::PhysicalSize size = plan_picture_size(r, inner, m, scale, frame, work);
    if (auto s = phone.set_inner_size(size); !s) return s.status();
    auto position = phone.outer_position();
    if (!position) return err(position.error());
    const shell::PhysicalSize new_outer{
        pixels::saturate<std::uint32_t>(std::int64_t{size.width} + frame.width),
        pixels::saturate<std::uint32_t>(std::int64_t{size.height} + frame.height)};
    return phone.set_outer_position(keep_inside(*position, new_outer, work)).status();
}

}  // namespace

Status fit_video(const shell::App& app, const FitVideoRequest& request) {
    auto phone = app.window(kPhoneLabel);
    if (!phone) return {};
    // A failed query counts as not maximised.
    if (auto maximized = phone->is_maximized(); maximized && *maximized) return {};
    auto inner = phone->inner_size();
    if (!inner) return err(inner.error());
    const int bars = shown_bars(app);
    auto scale = phone->scale_factor();
    if (!scale) return err(scale.error());
    const shell::LogicalSize min = configured_min_size(app);
    const BarMetrics m = bar_metrics(*inner, *scale, bars, min.width, min.height);
    // Set before either resize: hiding a bar lowers the minimum, and the old one could hold the
    // window too tall.
    if (auto s = phone->set_min_inner_size(shell::LogicalSize{m.min_width, m.min_height}); !s) return s.status();
    // A delta of 0 counts as none and leads to the picture fit, whatever title_bar_delta says.
    if (request.bar_delta && *request.bar_delta != 0) return run_bar_change(*phone, request, *inner, m, *scale);
    return run_picture_fit(*phone, request, *inner, m, *scale);
}

}  // namespace orvane
