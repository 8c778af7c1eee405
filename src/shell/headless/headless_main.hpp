// The body of the headless program: builds the application context from the
// page table, runs the application on the headless backend with the bridge,
// and prints "page <label> <url>" for each window once its page can be loaded.
#pragma once

#include "shell/headless/headless_engine.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

// Returns the exit code. `configure` may adjust the backend (monitors, cursor)
// before the application starts.
int headless_main(int argc, char** argv, PageAssets assets, ShellHooks hooks,
                  std::function<void(HeadlessConfig&)> configure = {});

}  // namespace orvane::shell
