/*
 * Runs the desktop program from a ready or freshly built context: opens the GTK engine, hands it
 * to the Application with a bridge server, and turns a failed start into exit code 1.
 */
#include <iostream>

#include "shell/bridge/bridge_server.hpp"
#include "shell/gtk/gtk_engine.hpp"

namespace orvane::shell {

int desktop_main(int, char**, PageAssets assets, ShellHooks hooks) {
    return desktop_main(build_app_context(std::move(assets)), std::move(hooks));
}

int desktop_main(AppContext context, ShellHooks hooks) {
    GtkEngineOptions options;
    // The identifier is read here because `context` is moved into the Application further down.
    options.web_data_dir = default_web_data_dir(context.config.identifier);
    auto engine = make_gtk_engine(std::move(options));
    if (!engine) {
        std::cerr << "orvane: " << engine.error() << std::endl;
        return 1;
    }
    Application app(std::move(context), std::move(*engine), std::make_unique<BridgeServer>(), std::move(hooks));
    auto code = app.run();
    if (!code) {
        std::cerr << "orvane: " << code.error() << std::endl;
        return 1;
    }
    return *code;
}

}  // namespace orvane::shell
