// Start-up: the setup hook the window shell runs once its event loop is
// ready, and the decisions it makes on plain values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/window_labels.hpp"

namespace orvane {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "奥凡 · 左键显示手机，右键设置";

// Saved bounds smaller than this in either direction are not restored.
inline constexpr std::int32_t kMinRestoredSide = 101;

// The program's changes to the generated context: the phone window starts
// hidden and setup_app shows it, so a start that hands over never shows one.
void prepare_program_context(shell::AppContext& context);

// The settings panel: created hidden at start-up, shown by place_settings_panel.
shell::WindowDefinition settings_window_definition();
shell::TrayDefinition tray_definition(const shell::Icon& icon);

// Whether the 60 x 35 patch at (x, y) overlaps one of the monitors; touching
// an edge is not overlapping. Worked in 64 bits, so extreme saved values
// cannot wrap.
bool saved_bounds_visible(std::span<const shell::Monitor> monitors, std::int32_t x, std::int32_t y);

// Data folder, single instance, preferences, SDK locations, Shared, the phone
// window's style and saved bounds, the settings window, the tray icon, then
// the phone window shown, its opacity, the hot keys and the watcher. Runs on
// the main thread. A second start ends the process here (exit code 0); an
// error is fatal to the caller.
Status setup_app(const shell::App& app);

}  // namespace orvane
