// The hot-key commands: `set_shortcut`, `run_shortcut`, `shortcut_status`.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_set_shortcut(shell::CommandCall& call);
bool command_run_shortcut(shell::CommandCall& call);
bool command_shortcut_status(shell::CommandCall& call);

}  // namespace orvane
