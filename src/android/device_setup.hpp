// Adjusts a freshly booted device before the home-screen app and the display:
// Chinese system language (with a reboot when it must change), Wi-Fi on,
// a location near Shanghai, media volume at its maximum. No step is
// essential: a failed step writes one warning line and the next one runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "android/device_env.hpp"
#include "platform/result.hpp"

namespace orvane {

inline constexpr std::string_view kQuitText = "已退出";

// Runs the four steps in order. Fails only with "已退出" when the program
// quits: no step starts after the quit, and the running one's tool is ended.
Status device_setup(const DeviceEnv& env, std::string_view serial);

// A double in [0, 1) from 53 random bits of a per-thread generator seeded
// from the system's random source.
double random_unit();

// ---------------------------------------------------------------- decisions

// Whether the first item of a system_locales value is already Chinese
// (zh, zh-CN..., zh-Hans..., after lower-casing and "_" -> "-").
bool is_chinese_locale(std::string_view system_locales);
// Whether a line of `cmd wifi status` says the device is connected.
bool wifi_connected(std::string_view status);
// The media stream's maximum from the volume query's answer; 15 when the
// range cannot be read or lies outside 1..255.
unsigned volume_maximum(const std::optional<std::string>& answer);
// Longitude and latitude texts (6 decimals) for two random units.
std::pair<std::string, std::string> default_location(double r1, double r2);

}  // namespace orvane
