// The program's entry, shared by every backend: `orvane` (GTK) and
// `orvane-headless` differ only in the engine they hand over, e.g.
//   run_program(pages::ui(), [] { return shell::make_gtk_engine(); });
#pragma once

#include <functional>
#include <memory>

#include "main/app_services.hpp"
#include "platform/result.hpp"
#include "shell/engine.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell.hpp"

namespace orvane {

// Called once on the main thread, after the application context is built.
using EngineFactory = std::function<Result<std::unique_ptr<shell::Engine>>()>;

// The shell hooks of the program: setup_app (a failure is fatal, exit code
// 101), on_window_event and invoke_handler. `services` go into the state
// store before setup_app runs.
shell::ShellHooks program_hooks(AppServices services);

// Builds the application context on a thread of its own, runs the
// application on the engine with the page bridge, and gives the exit code of
// the event loop (0 after a quit, 101 after a fatal error) once the
// application and its threads have ended; main returns it. A failure before
// the loop, and a hand-over to a running instance, end the process at once.
int run_program(shell::PageAssets assets, const EngineFactory& make_engine);

}  // namespace orvane
