// The phone session's commands as the dispatcher routes them: `start` and
// `enable_windows_virtualization`, both run as tasks on the blocking pool.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_start(shell::CommandCall& call);
bool command_enable_windows_virtualization(shell::CommandCall& call);

}  // namespace orvane
