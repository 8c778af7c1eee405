// orvane-headless: the program on in-memory windows, for tests and browser
// tests. It prints "page <label> <url>" for every window once its page can
// be loaded.
#include <cstdio>

#include "main/program/program.hpp"
#include "pages/ui.hpp"
#include "shell/headless/headless_engine.hpp"

int main() {
    return orvane::run_program(orvane::pages::ui(), []() -> orvane::Result<std::unique_ptr<orvane::shell::Engine>> {
        orvane::shell::HeadlessConfig config;
        config.on_page = [](const std::string& label, const std::string& url) {
            std::printf("page %s %s\n", label.c_str(), url.c_str());
            std::fflush(stdout);
        };
        return std::unique_ptr<orvane::shell::Engine>(std::make_unique<orvane::shell::HeadlessEngine>(config));
    });
}
