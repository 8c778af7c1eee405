// The program's home-screen app on the device: installed unless the device
// already has the current version, made the holder of the HOME role, and
// shown with the Home key. Any failure ends the session's run.
#pragma once

#include <string>
#include <string_view>

#include "android/device_env.hpp"
#include "platform/result.hpp"

namespace orvane {

inline constexpr std::string_view kHomeActivity = "app.orvane.home/.HomeActivity";
inline constexpr std::string_view kHomeApkFile = "orvane-home.apk";

// Errors come already prefixed (home_launcher_error), except "已退出" when
// the program quits: that ends the running tool and starts no other.
Status ensure_home_launcher(const DeviceEnv& env, std::string_view serial);

// "奥凡桌面准备失败 · {reason}"
std::string home_launcher_error(std::string_view reason);

// Whether a `dumpsys package` answer reports versionCode 3.
bool home_package_current(std::string_view dumpsys);

}  // namespace orvane
