// The decisions behind the phone window's look, as plain values: the layered
// alpha of an opacity, the alphas a (forced) opacity change sets in order, and
// the corner and border that follow from the bars.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

inline constexpr std::string_view kOpacityRefusedText = "窗口不透明度设置失败";
// How long after show_phone the opacity is applied once more.
inline constexpr int kReapplyOpacityDelayMs = 60;

// percent x 2.55 in single precision, rounded half away from zero, at most
// 255: 50 -> 128 and 90 -> 230 (a double-precision product gives 127 and 229).
std::uint8_t opacity_alpha(std::uint8_t percent);

// The alphas to set, in order. A forced change below 100 % first sets a
// neighbouring alpha (one up, or one down at 254 and 255) so the window always
// sees a change.
std::vector<std::uint8_t> opacity_alpha_steps(std::uint8_t percent, bool force);

// Both bars hidden: only the phone's picture, with square corners and no border.
bool bars_hidden(const Prefs& prefs);
shell::CornerPreference corner_preference_for(const Prefs& prefs);
shell::BorderColor border_color_for(const Prefs& prefs);

}  // namespace orvane
