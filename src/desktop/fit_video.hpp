// Sizing the phone window to the phone's picture (`fit_video`). Two modes: a
// bar change grows or shrinks the window by the bars shown or hidden and keeps
// the picture area; a picture fit scales the window to the picture's aspect
// within the work area. The decisions are pure functions; fit_video() carries
// them out on the window.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

// One bar of the phone page, in logical pixels.
inline constexpr double kPhoneBarLogicalHeight = 30;

struct FitVideoRequest {
    std::uint32_t width = 0;   // the picture as the page draws it
    std::uint32_t height = 0;
    bool manual = false;       // the fit button
    std::optional<std::uint32_t> previous_viewport_height{};  // logical
    std::optional<std::int32_t> bar_delta{};        // change in the number of bars shown
    std::optional<std::int32_t> title_bar_delta{};  // change of the title bar alone
};

// What the bars take of the window at scale s with n bars shown.
struct BarMetrics {
    std::int32_t bar = 0;           // one bar, physical
    std::uint32_t bars = 0;         // all shown bars, physical (rounded from 30 x n x s)
    std::uint32_t viewport = 0;     // inner height less the bars
    double min_width = 0;           // logical
    double min_height = 0;          // logical, 30 less for each hidden bar
};
BarMetrics bar_metrics(shell::PhysicalSize inner, double scale, int shown_bars, double min_width,
                       double min_height);

// The window after a bar change: new inner size and outer position. `work`
// is the current monitor's work area when known.
struct WindowPlacement {
    shell::PhysicalSize inner;
    shell::PhysicalPosition position;
    bool operator==(const WindowPlacement&) const = default;
};
WindowPlacement plan_bar_change(shell::PhysicalSize inner, shell::PhysicalPosition outer_position,
                                const std::optional<shell::Rect>& work, const BarMetrics& m, double scale,
                                std::int32_t bar_delta, std::int32_t title_bar_delta);

// Whether a picture fit changes the window: always when manual, else only when
// the picture's orientation differs from the picture area's.
bool picture_fit_wanted(const FitVideoRequest& r, shell::PhysicalSize inner, const BarMetrics& m);

// The new inner size of a picture fit. `frame` is outer less inner size. The
// size never falls below the window's minimum size nor below 1 pixel.
shell::PhysicalSize plan_picture_size(const FitVideoRequest& r, shell::PhysicalSize inner, const BarMetrics& m,
                                      double scale, shell::PhysicalSize frame, const shell::Rect& work);

// The outer position moved back into the work area for the new outer size.
shell::PhysicalPosition keep_inside(shell::PhysicalPosition position, shell::PhysicalSize outer,
                                    const shell::Rect& work);

// The command's body on the window "phone" (main thread): null when the
// window is missing or maximised, else the first failed request's error.
Status fit_video(const shell::App& app, const FitVideoRequest& request);

}  // namespace orvane
