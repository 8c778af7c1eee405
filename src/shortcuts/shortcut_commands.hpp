// The hot-key commands: `set_shortcut`, `run_shortcut`, `shortcut_status`,
// `set_shortcut_recording`. All run inline on the main thread.
#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

// Checks the key, has the hot-key thread register or release it, then stores
// the binding (re-printed) in the preferences. Holds `prefs` throughout.
Status set_shortcut(const shell::App& app, ShortcutAction action, std::optional<std::string> binding,
                    std::optional<bool> enabled);
// Action name to "on and registered", for every stored binding, as a JSON
// object text with the members in action order.
std::string shortcut_status(const shell::App& app);

bool command_set_shortcut(shell::CommandCall& call);
bool command_run_shortcut(shell::CommandCall& call);
bool command_shortcut_status(shell::CommandCall& call);
bool command_set_shortcut_recording(shell::CommandCall& call);

}  // namespace orvane
