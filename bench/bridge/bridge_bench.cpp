// Throughput of the bridge into a page: binary channel messages (by default
// RawFrame-sized, 4,147,220 bytes) from native code into a plain headless
// Chromium (no test driver attached), printed as messages per second with
// the browser as it names itself.
//
// bridge_bench [--count N] [--size BYTES] [--browser PATH] [--program CMD]... [--serve]
//   --program CMD  after its own run, runs `CMD --serve --count N --size BYTES`
//                  (a shell command, e.g. "wine build-win/bench/bridge/bridge_bench.exe")
//                  and points the browser at the page it serves: the same
//                  measure of another build's bridge, printed beside this one's.
//   --serve        print the page line instead of starting the browser.
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pages/bench.hpp"
#include "platform/os.hpp"
#include "shell/args.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/headless/headless_engine.hpp"

using namespace orvane;
using namespace orvane::shell;
using Clock = std::chrono::steady_clock;

namespace {

// The pixels take 720 * 1440 * 4 = 4,147,200 bytes, which leaves 20 for the header.
constexpr std::uint32_t kFrameBytes = 4'147'220;  // 720 x 1440 RGBA + RawFrame header
constexpr std::uint32_t kMaxBytes = 256u << 20;
constexpr std::uint32_t kWarmup = 20;

// Filled from the command line before the app starts, then shared by the command handler, the
// sending task and the watchdog. `done` is atomic because the watchdog polls it from its own
// thread; `first_send` is written by the sending task and read when the page reports.
struct Bench {
    std::uint32_t count = 300;
    std::uint32_t size = kFrameBytes;
    Clock::time_point first_send;
    std::atomic<bool> done{false};
    int exit_code = 1;
};

// Returns a started browser or ends the whole process with 1, so callers need no failure path. The
// output is discarded to keep Chromium's own messages out of the result lines.
os::Child start_browser(const std::string& chromium, const os::Path& profile, const std::string& url) {
    os::ProcessSpec spec;
    spec.program = chromium;
    spec.args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + os::path_text(profile), url};
    spec.output = os::Stdio::discard;
    spec.own_group = true;
    auto child = os::Child::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "bridge_bench: chromium did not start: %s\n", child.error().text.c_str());
        std::exit(1);
    }
    return std::move(*child);
}

os::Path fresh_profile() {
    auto profile = os::temp_dir() / ("orvane-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    (void)os::create_dirs(profile);
    return profile;
}

// Runs `program --serve` with the same count and size, opens the page it
// names in the browser and passes its result lines on. 0 when it succeeded.
int bench_program(const std::string& program, const Bench& bench, const std::string& chromium) {
    std::printf("bridge_bench: [%s]\n", program.c_str());
    std::fflush(stdout);
    // The command goes to the shell unquoted, which lets CMD carry words of its own, such as a
    // launcher in front of the program. `--browser` is passed although --serve starts none,
    // because the path is printed in the result line.
    const std::string command = program + " --serve --count " + std::to_string(bench.count) + " --size " +
                                std::to_string(bench.size) + " --browser " + chromium;
    FILE* out = popen(command.c_str(), "r");
    if (!out) {
        std::fprintf(stderr, "bridge_bench: could not run %s\n", command.c_str());
        return 1;
    }
    auto profile = fresh_profile();
    std::optional<os::Child> browser;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) {
        // A Windows build ends its lines with \r\n; a \r left in place would become part of the
        // URL.
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("page ", 0) != 0) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        } else if (!browser) {
            // The URL is what follows the last space, so a label may contain spaces: `page my
            // phone URL` still gives `URL`. A second page line finds `browser` set and is dropped.
            browser.emplace(start_browser(chromium, profile, line.substr(line.rfind(' ') + 1)));
        }
    }
    // The program has closed its output by now, and pclose waits for its exit. The browser is
    // killed after that, since the program needs the page until it has its result.
    const int status = pclose(out);
    if (browser) {
        (void)browser->kill();
        (void)browser->wait();
    }
    (void)os::remove_tree(profile);
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    std::string chromium = "/usr/bin/chromium";
    bool serve = false;
    std::vector<std::string> programs;
    auto usage = [] {
        std::fprintf(stderr, "usage: bridge_bench [--count N] [--size BYTES (4 to %u)] [--browser PATH] "
                             "[--program CMD]... [--serve]\n", kMaxBytes);
        std::exit(2);
    };
    // Accepts a whole decimal number within the range, or ends the process through usage(). `12x`
    // leaves `end` on the x and is refused; `-1` and overflowing text come back from strtoul as
    // huge values above `high`. Neither caller passes a `high` above kMaxBytes, so the cast loses
    // nothing.
    auto number = [&](const char* text, unsigned long low, unsigned long high) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        if (!*text || *end || v < low || v > high) usage();
        return static_cast<std::uint32_t>(v);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--serve") {
            serve = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--count") bench.count = number(v, 1, 1'000'000);
        else if (a == "--size") bench.size = number(v, 4, kMaxBytes);  // the sequence number takes 4
        else if (a == "--browser") chromium = v;
        else if (a == "--program") programs.emplace_back(v);
        else usage();
    }

    auto profile = fresh_profile();
    std::optional<os::Child> browser;  // (os::Child's default constructor needs its Impl)

    HeadlessConfig config;
    config.on_page = [&](const std::string& label, const std::string& url) {
        if (serve) {
            std::printf("page %s %s\n", label.c_str(), url.c_str());
            // bench_program reads this through a pipe, where stdout is block buffered. Without the
            // flush the line would sit in the buffer while both processes wait for a browser.
            std::fflush(stdout);
            return;
        }
        browser.emplace(start_browser(chromium, profile, url));
    };

    ShellHooks hooks;
    // Returns true for the three bench commands and false for anything else. bench_start has to
    // come before bench_done, which measures from the `first_send` it sets.
    hooks.command = [&](CommandCall& call) {
        if (call.command == "bench_params") {
            call.responder.resolve({{"size", bench.size}, {"warmup", kWarmup}, {"count", bench.count}});
            return true;
        }
        if (call.command == "bench_start") {
            auto channel = arg_channel(call, "channel");
            if (!channel) return call.responder.reject(channel.error().text), true;
            // The sending loop runs on a blocking task so that the handler can return at once. The
            // responder moves along with it because the answer is given when the loop ends.
            call.app().spawn_blocking([&bench, ch = *channel, r = std::move(call.responder)]() mutable {
                std::vector<std::uint8_t> frame(bench.size);
                for (std::uint32_t i = 0; i < bench.size; ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
                for (std::uint32_t n = 0; n < kWarmup + bench.count; ++n) {
                    // With the default count n runs from 0 to 319, and the clock starts just
                    // before message 20, the first one counted.
                    if (n == kWarmup) bench.first_send = Clock::now();
                    std::memcpy(frame.data(), &n, 4);  // little endian on every host we build for
                    auto sent = ch.send(std::span<const std::uint8_t>(frame));  // one copy, as a frame source makes
                    if (!sent) return (void)r.reject(sent.error());
                }
                r.resolve_null();
            });
            return true;
        }
        if (call.command == "bench_done") {
            auto end = Clock::now();
            auto received = arg_u32(call, "received");
            auto bad = arg_u32(call, "bad");
            auto ms = arg_f64(call, "ms");
            auto browser_name = arg_string(call, "userAgent");
            call.responder.resolve_null();
            // An incomplete report prints nothing and leaves `done` false, so the watchdog ends
            // the run with 1.
            if (!received || !bad || !ms || !browser_name) return true;
            double native_s = std::chrono::duration<double>(end - bench.first_send).count();
            double page_s = *ms / 1000.0;
            // The cast comes first so that the product is a double: 2,000 messages of the default
            // size are already 8,294,440,000 bytes, too many for 32 bits.
            double mb = static_cast<double>(bench.size) * bench.count / 1e6;
            std::printf("bridge_bench: %s (%s, headless)\n", browser_name->c_str(), chromium.c_str());
            std::printf("bridge_bench: %u messages of %u bytes (after %u warm-up)\n", bench.count, bench.size,
                        kWarmup);
            std::printf("bridge_bench: page side   %.1f messages/s (%.0f MB/s)\n", bench.count / page_s, mb / page_s);
            std::printf("bridge_bench: native side %.1f messages/s (%.0f MB/s, first send to last arrival)\n",
                        bench.count / native_s, mb / native_s);
            std::printf("bridge_bench: %u damaged or out of order\n", *bad);
            std::fflush(stdout);
            bench.exit_code = *bad == 0 ? 0 : 1;
            bench.done = true;
            call.app().request_exit(bench.exit_code);
            return true;
        }
        return false;
    };

    // The phone window shows the benchmark page.
    AppContext context = build_app_context(orvane::pages::bench());
    context.config.windows.at(0).page = "bench.html";
    Application app(std::move(context), std::make_unique<HeadlessEngine>(std::move(config)),
                    std::make_unique<BridgeServer>(), std::move(hooks));
    auto handle = app.handle();
    std::thread watchdog([&bench, handle] {
        auto deadline = Clock::now() + std::chrono::minutes(3);
        while (!bench.done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!bench.done) {
            std::fprintf(stderr, "bridge_bench: no result within 3 minutes\n");
            handle.request_exit(1);
        }
    });
    auto code = app.run();
    // Also covers a run that ended without a result: the join would otherwise wait until the three
    // minutes are up. The watchdog looks every 100 ms, so it ends soon after this.
    bench.done = true;
    watchdog.join();
    if (browser) {
        (void)browser->kill();
        (void)browser->wait();
    }
    (void)os::remove_tree(profile);
    if (!code) {
        std::fprintf(stderr, "bridge_bench: %s\n", code.error().c_str());
        return 1;
    }
    int result = *code;
    // The other programs run one after another, once this run is over and its browser killed, so
    // the measurements do not compete for the machine. A failure sets the result to 1, but the
    // remaining programs still run.
    for (const auto& program : programs) {
        if (bench_program(program, bench, chromium) != 0) result = 1;
    }
    return result;
}
