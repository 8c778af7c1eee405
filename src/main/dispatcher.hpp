// The command dispatcher: the one hook the window shell calls for every
// command call of the two pages, on the main thread, one at a time.
//
// A call whose name is exactly one of the twenty commands is answered once
// (before the return for inline commands, later for start, open_installed and
// enable_windows_virtualization, which run as tasks) and gives true; any other
// name gives false without an answer. Arguments are read in a fixed order and
// the first one that fails answers the call; nothing of the body runs then.
#pragma once

#include <array>
#include <string_view>

#include "shell/shell.hpp"

namespace orvane {

inline constexpr std::array<std::string_view, 20> kCommandNames = {
    "start",          "input",           "action",          "get_prefs",
    "set_prefs",      "fit_video",       "runtime_info",    "set_shortcut",
    "run_shortcut",   "restart_phone",   "toggle_pinned",   "set_input_size",
    "open_installed", "shortcut_status", "emulator_options", "set_emulator_prefs",
    "resize_settings_panel", "open_windows_features", "set_shortcut_recording",
    "enable_windows_virtualization",
};

bool invoke_handler(shell::CommandCall& call);

}  // namespace orvane
