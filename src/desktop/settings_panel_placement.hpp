// Where the settings panel opens for a tray click: centred on the click,
// above it when the work area has room and below it otherwise, inside the
// click monitor's work area less a margin of 8 logical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shell/geometry.hpp"

namespace orvane {

inline constexpr double kSettingsPanelLogicalWidth = 324;
inline constexpr double kSettingsPanelLogicalHeight = 340;
inline constexpr double kSettingsPanelLogicalMargin = 8;

// The panel's outer position for a click at (x, y), physical pixels; none
// when the point lies on no monitor. `outer` is the panel's outer size when
// it could be read; without it, or with a side of 0, the default size at the
// monitor's scale counts.
std::optional<shell::PhysicalPosition> settings_panel_placement(double x, double y,
                                                                std::span<const shell::Monitor> monitors,
                                                                std::optional<shell::PhysicalSize> outer);

}  // namespace orvane
