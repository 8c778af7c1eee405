// A program that downloads one component with the real tools and nothing
// else, for tests that end it abruptly mid-download.
//   download_child SDK_ROOT URL SIZE SHA1 READY
// READY is written once curl has put the first bytes on disk; the exit code
// is 0 when the download succeeds, 1 when it fails.
#include <cstdio>
#include <string>
#include <thread>

#include "android/sdk_download.hpp"

namespace os = orvane::os;

int main(int argc, char** argv) {
    auto args = os::program_args(argc, argv);
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: download_child SDK_ROOT URL SIZE SHA1 READY\n");
        return 2;
    }
    orvane::Archive component;
    component.url = args[2];
    component.size = std::stoull(args[3]);
    component.sha1 = args[4];
    component.label = "component";
    component.dest = ".";
    component.check = "component";
    const os::Path ready = os::path_from_utf8(args[5]);

    orvane::DownloadEnv env;
    env.tools = orvane::host_download_tools();
    bool told = false;
    env.stage = [](std::string_view) {};
    env.progress = [&](const std::optional<orvane::DownloadProgress>& p) {
        if (!told && p && p->downloaded > 0) told = os::write_file(ready, "ready").ok();
    };
    env.quitting = [] { return false; };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    auto done = orvane::download_component(env, os::path_from_utf8(args[1]), component, 0, component.size);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    return done ? 0 : 1;
}
