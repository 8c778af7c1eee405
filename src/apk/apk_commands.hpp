// `open_installed`, run as a task on the blocking pool: starts the launcher
// activity of the app that the last drop installed.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

bool command_open_installed(shell::CommandCall& call);

// Refuses any package but the last one installed (so no page text reaches adb
// unchecked), then asks monkey for one launcher event.
Status open_installed_blocking(const shell::App& app, const std::string& package);

}  // namespace orvane
