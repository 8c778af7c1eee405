// The settings panel's height requests and the Windows Features dialog.
//
// The panel is 324 logical pixels wide; its height follows the page's request
// between 240 and a limit from the monitor's work area, and it grows and
// shrinks upwards: the bottom edge stays put, the whole panel stays inside
// the work area less a margin of 8 logical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

inline constexpr double kPanelWidth = 324;
inline constexpr double kPanelMinHeight = 240;
inline constexpr double kPanelMaxHeight = 560;
inline constexpr double kPanelUnknownMonitorMax = 520;

// The height limit in logical pixels: work-area height / scale - 16, held
// within 240..560; 520 when the monitor is unknown.
double settings_panel_max_height(std::optional<std::uint32_t> work_area_height, double scale);
// The requested height held within 240..max.
double settings_panel_height(double requested, double max_height);
// The margin in physical pixels: 8 x scale, cut towards zero.
std::int32_t settings_panel_margin(double scale);
// The outer size assumed when it cannot be read back after the resize.
shell::PhysicalSize settings_panel_fallback_outer(double height, double scale);
// Where the panel goes after its outer size changed from `old_outer` to
// `new_outer`: the bottom edge kept, inside the work area less the margin;
// where the panel is larger than that, the left or top margin wins.
shell::PhysicalPosition settings_panel_position(shell::PhysicalPosition old_position, shell::PhysicalSize old_outer,
                                                shell::PhysicalSize new_outer, const shell::Rect& work_area,
                                                double scale);

// Resizes the window "settings" for a page request of `height` logical pixels.
// Nothing happens without the window or for a height that is not finite. Only
// a failed resize is an error (the shell's text).
Status resize_settings_panel(const shell::App& app, double height);

inline constexpr std::string_view kFeaturesDialogError = "无法打开 Windows 功能窗口：";

// Starts the Windows Features dialog from the system folder, without waiting.
Status open_windows_features();
// The same with the dialog program given (none: this host has no such dialog).
Status open_windows_features_at(const std::optional<os::Path>& program);

}  // namespace orvane
