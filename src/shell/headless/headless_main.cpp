/*
 * Runs the application on the headless backend and turns the outcome into an exit code: a failed
 * run is reported on stderr and gives 1, otherwise the application's own code is passed on.
 */
#include "shell/headless/headless_main.hpp"

#include <cstdio>
#include <iostream>

#include "shell/bridge/bridge_server.hpp"

namespace orvane::shell {

int headless_main(int, char**, PageAssets assets, ShellHooks hooks, std::function<void(HeadlessConfig&)> configure) {
    HeadlessConfig config;
    config.on_page = [](const std::string& label, const std::string& url) {
        std::printf("page %s %s\n", label.c_str(), url.c_str());
        // A piped stdout is normally block buffered; without the flush a waiting reader would not
        // see the line yet.
        std::fflush(stdout);
    };
    // Runs after on_page is set, so `configure` may replace that callback too.
    if (configure) configure(config);
    Application app(build_app_context(std::move(assets)), std::make_unique<HeadlessEngine>(std::move(config)),
                    std::make_unique<BridgeServer>(), std::move(hooks));
    auto code = app.run();
    if (!code) {
        std::cerr << "orvane: " << code.error() << std::endl;
        return 1;
    }
    return *code;
}

}  // namespace orvane::shell
