// `open_installed`, run as a task on the blocking pool.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_open_installed(shell::CommandCall& call);

}  // namespace orvane
