// The emulator options and restart commands: `runtime_info`,
// `emulator_options`, `set_emulator_prefs`, `restart_phone`.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_runtime_info(shell::CommandCall& call);
bool command_emulator_options(shell::CommandCall& call);
bool command_set_emulator_prefs(shell::CommandCall& call);
bool command_restart_phone(shell::CommandCall& call);

}  // namespace orvane
