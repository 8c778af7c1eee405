// Overhead of watching a download: the program's own CPU time per second of
// download while the real curl fetches a large zip from the loopback server
// (tests/peers/range_http_server.py). The target is under 1 % of one core.
//
//   download_poll_bench [--mib N]     (default 500)
//
// Prints the download's wall time, the program's CPU time over it, the share
// of one core and the number of progress records; exits 1 past the target.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "android/process_helpers.hpp"
#include "android/sdk_download.hpp"
#include "peers/range_http_server.hpp"

using namespace orvane;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    std::uint64_t mib = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::uint8_t id[8];
    (void)os::random_bytes(id);
    std::string name = "orvane-download-bench-";
    for (auto b : id) name += "0123456789abcdef"[b & 15];
    const os::Path work = os::temp_dir() / name;
    const os::Path sdk = work / "sdk";
    if (!os::create_dirs(sdk)) return 2;

    int rc = 0;
    {
        std::string why;
        auto server = testing::RangeHttpServer::start(ORVANE_SOURCE_DIR, work / "server", &why);
        if (!server) {
            std::fprintf(stderr, "server: %s\n", why.c_str());
            return 2;
        }
        // A sparse file: the bytes need not be random, only many.
        const os::Path zip = server->files_dir() / "big.zip";
        (void)os::write_file(zip, "");
        std::filesystem::resize_file(zip, mib << 20);

        Archive a;
        a.url = server->base_url() + "files/big.zip";
        a.size = mib << 20;
        a.label = "bench";
        a.sha1 = std::string(40, '0');  // only the download is measured; the check fails afterwards

        DownloadEnv env;
        env.tools = host_download_tools();
        env.official_base = server->base_url() + "files/";
        env.mirror_base = env.official_base;
        Clock::time_point first{}, done{};
        std::clock_t cpu_first = 0, cpu_done = 0;
        std::uint64_t records = 0;
        std::size_t json_bytes = 0;
        env.progress = [&](const std::optional<DownloadProgress>& p) {
            json_bytes += download_progress_json(p).size();  // what an emit would build
            if (!p || p->phase != "downloading") return;
            if (records++ == 0) {
                first = Clock::now();
                cpu_first = std::clock();
            }
        };
        env.stage = [&](std::string_view text) {
            if (text.rfind("正在校验", 0) == 0 && done == Clock::time_point{}) {
                done = Clock::now();
                cpu_done = std::clock();
            }
        };
        env.quitting = [] { return false; };
        env.now = [] { return Clock::now(); };
        env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        env.mirror_base = server->base_url() + "status/404/";  // one mirror miss, as in real use
        (void)download_component(env, sdk, a, 0, a.size);

        if (done == Clock::time_point{}) {
            std::fprintf(stderr, "the download did not complete\n");
            rc = 2;
        } else {
            double wall = std::chrono::duration<double>(done - first).count();
            double cpu = double(cpu_done - cpu_first) / CLOCKS_PER_SEC;
            double share = wall > 0 ? cpu / wall * 100 : 0;
            std::printf("downloaded %llu MiB in %.2f s; program CPU %.4f s = %.3f %% of one core; %llu records (%zu JSON bytes)\n",
                        static_cast<unsigned long long>(mib), wall, cpu, share,
                        static_cast<unsigned long long>(records), json_bytes);
            std::printf("target: under 1 %% -> %s\n", share < 1.0 ? "met" : "MISSED");
            rc = share < 1.0 ? 0 : 1;
        }
    }
    (void)os::remove_tree(work);
    return rc;
}
