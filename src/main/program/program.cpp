#include "main/program/program.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "main/window_events.hpp"
#include "shell/bridge/bridge_server.hpp"

namespace orvane {

shell::ShellHooks program_hooks(AppServices services) {
    auto stored = std::make_shared<AppServices>(std::move(services));
    shell::ShellHooks hooks;
    hooks.setup = [stored](const shell::App& app) -> Status {
        app.manage<AppServices>(stored);
        auto done = setup_app(app);
        if (!done) fatal_error(*stored, done.error());
        return done;
    };
    hooks.window_event = on_window_event;
    hooks.command = invoke_handler;
    return hooks;
}

int run_program(shell::PageAssets assets, const EngineFactory& make_engine) {
    const AppServices services = default_app_services();

    // The context is built on a thread of its own with an 8 MiB stack and
    // joined at once.
    std::optional<shell::AppContext> context;
    std::string context_error;
    auto ran = os::run_thread_with_stack(8 * 1024 * 1024, [&] {
        try {
            context.emplace(shell::context_thread_entry(std::move(assets)));
        } catch (const std::exception& e) {
            context_error = e.what();
        } catch (...) {
            context_error = "an exception that is not a std::exception";
        }
    });
    if (!ran) fatal_error(services, "unable to create thread with 8MiB stack: " + ran.error().text);
    if (!context) {
        fatal_error(services, "the generated application context failed during creation: " + context_error);
    }

    prepare_program_context(*context);

    auto engine = make_engine();
    if (!engine) fatal_error(services, "Orvane failed to start: " + engine.error());

    int exit_code = 0;
    {
        shell::Application application(std::move(*context), std::move(*engine),
                                       std::make_unique<shell::BridgeServer>(), program_hooks(services));
        auto code = application.run();
        if (!code) fatal_error(services, "Orvane failed to start: " + code.error());
        // A configured window that could not be created ends the loop before
        // setup; that is as fatal as a failed setup.
        exit_code = *code == 0 ? 0 : (application.handle().state<Shared>() ? *code : 101);
        // run() has joined every thread of the pool; the application and all
        // it holds go here, before the process ends.
    }
    return exit_code;
}

}  // namespace orvane
