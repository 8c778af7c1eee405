// The phone window's commands: `set_prefs`, `fit_video`, `toggle_pinned`.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_set_prefs(shell::CommandCall& call);
bool command_fit_video(shell::CommandCall& call);
bool command_toggle_pinned(shell::CommandCall& call);

}  // namespace orvane
