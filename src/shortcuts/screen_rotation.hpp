// Turning the phone's screen between portrait and landscape through adb.
//
// request_rotation (main thread) queues one rotation for the serial and makes
// sure one worker on the blocking pool runs the queue; the worker runs
// rotate_screen for each request in turn and ends when the queue is empty.
// So presses while adb is slow wait in the queue instead of each holding a
// pool thread, and every press still turns the screen once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace orvane {

inline constexpr std::string_view kRotationUnreadableText = "无法读取 Android 主屏幕方向。";
// Each adb run of a rotation ends within this time.
inline constexpr std::chrono::seconds kRotationAdbLimit{10};

// The first word after "mRotation=" in display 0's block of
// `dumpsys window displays`; none when display 0 has no such line.
std::optional<std::string> find_rotation_word(std::string_view dumpsys);

// Holds rotation_lock for the whole run; a failure goes to "phone", then
// "settings", as `shortcut-error`. Blocks on adb: never on the main thread.
void rotate_screen(const shell::App& app, const std::string& serial);

void request_rotation(const shell::App& app, std::string serial);

}  // namespace orvane
