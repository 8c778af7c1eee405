// RawFrames per second received and touched by a page, by each channel path
// (the WebSocket; the data stream read with a BYOB reader; in WebKitGTK also
// the data stream read by the GTK backend's web-process extension), in
// headless Chromium and in WebKitGTK (channel_paths_webkit, a view made as
// the backend makes them) on a private Xvfb, at 720 x 1440 and 1080 x 2400.
// Then a slow page (30 ms per picture) fed by the display's newest-frame
// mailbox with a picture every 8 ms: how old the pictures are when they reach
// the page (target: never over 150 ms). All runs share one process and one
// bridge, so the figures compare within the run.
//
// channel_paths_bench [count] [chromium]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "direct/raw_frame.hpp"
#include "display/channel_sink.hpp"
#include "pages/channel_paths.hpp"
#include "platform/os.hpp"
#include "shell/args.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/headless/headless_engine.hpp"

using namespace orvane;
using namespace orvane::shell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kWarmup = 20;
constexpr std::uint32_t kSlowPageMs = 30;
constexpr auto kSlowRun = std::chrono::seconds(6);
// One picture every 8 ms over the 6 s of kSlowRun gives about 750 pictures, while a page busy for
// 30 ms each can take about 200. The rest must be replaced on the way or arrive late, and the ages
// show which.
constexpr auto kPictureEvery = std::chrono::milliseconds(8);

// One measurement: its settings first, then the results that bench_done fills in. The runs are
// built by position as {engine, path, width, height, slow}, so those five fields must keep their
// order. The settings do not change once the list is built, so they are read without the lock.
struct Run {
    std::string engine;
    std::string path;
    std::uint32_t width = 0, height = 0;
    bool slow = false;
    // 720 x 1440 gives 4,147,220 bytes and 1080 x 2400 gives 10,368,020, both well within 32 bits.
    std::uint32_t size() const { return width * height * 4 + 20; }  // RawFrame: header + RGBA
    double per_second = 0;
    double mb_per_second = 0;
    std::uint32_t bad = 0;
    double p50 = 0, p95 = 0, max = 0;  // slow page: age on arrival, ms
    std::uint32_t received = 0;
    bool finished = false;
};

// What the driver thread and the application's callbacks share. The mutex guards url, current and
// the results of the run that current points to; changed is notified when url is set or a run
// finishes.
struct Bench {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> url;
    // Null between runs, and then every bench command is rejected. It points into main's list of
    // runs, which must not grow once the driver has started.
    Run* current = nullptr;
    std::uint32_t count = 200;
};

// Takes the spec by value because it overrides two of its fields. Browser output is discarded so
// that it does not mix with the printed figures.
std::optional<os::Child> spawn(os::ProcessSpec spec) {
    spec.output = os::Stdio::discard;
    spec.own_group = true;
    auto child = os::Child::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "channel_paths_bench: %s did not start: %s\n", os::path_text(spec.program).c_str(),
                     child.error().text.c_str());
        return std::nullopt;
    }
    return std::move(*child);
}

// An empty child is accepted, so callers need not check whether it ever started. Waiting after the
// kill means the process is gone before the caller goes on, for instance to delete the profile
// directory it was using.
void end(std::optional<os::Child>& child) {
    if (!child) return;
    (void)child->kill();
    (void)child->wait();
    child.reset();
}

// A private X display for WebKitGTK; its number once its socket is there.
std::optional<std::string> start_xvfb(std::optional<os::Child>& xvfb) {
    // The first number tried lies between 70 and 169 and depends on the process id: 12345 starts
    // at 115. Runs of this program side by side thus tend to start apart, and a number in use
    // moves the search up by one.
    for (int n = 70 + static_cast<int>(::getpid() % 100);; ++n) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        os::ProcessSpec spec;
        spec.program = "/usr/bin/Xvfb";
        spec.args = {":" + std::to_string(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        // Stored in the caller's variable before the wait below, so the caller can still end the
        // server when this function gives up and returns nothing.
        xvfb = spawn(spec);
        if (!xvfb) return std::nullopt;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(socket) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The loop above also ends at the deadline, so the socket has to be looked for once more.
        if (!std::filesystem::exists(socket)) return std::nullopt;
        return ":" + std::to_string(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc > 1) bench.count = static_cast<std::uint32_t>(std::stoul(argv[1]));
    std::string chromium = argc > 2 ? argv[2] : "/usr/bin/chromium";

    auto paths_of = [](std::string_view engine) {
        return engine == "chromium" ? std::vector<const char*>{"websocket", "stream"}
                                    : std::vector<const char*>{"websocket", "stream", "extension"};
    };
    std::vector<Run> runs;
    for (const char* engine : {"chromium", "webkitgtk"}) {
        for (auto [w, h] : {std::pair{720u, 1440u}, std::pair{1080u, 2400u}}) {
            for (const char* path : paths_of(engine)) runs.push_back(Run{engine, path, w, h});
        }
    }
    // The slow runs come after all the throughput runs, at the smaller size only.
    for (const char* engine : {"chromium", "webkitgtk"}) {
        for (const char* path : paths_of(engine)) runs.push_back(Run{engine, path, 720, 1440, true});
    }

    HeadlessConfig config;
    // The engine gives the address of the page here instead of showing it; the driver waits for it
    // and opens it in each browser in turn.
    config.on_page = [&](const std::string&, const std::string& url) {
        std::lock_guard lock(bench.mutex);
        bench.url = url;
        bench.changed.notify_all();
    };
    Clock::time_point first_send;
    ShellHooks hooks;
    // Answers the page's bench commands for the current run. True means the call has been answered
    // or its responder handed to a task that will answer; any other command name gets false.
    hooks.command = [&](CommandCall& call) {
        Run* run = nullptr;
        {
            std::lock_guard lock(bench.mutex);
            // Only the pointer is copied under the lock. It stays valid after the driver clears
            // current, because the list of runs lives until main returns.
            run = bench.current;
        }
        if (!run) return call.responder.reject("no run"), true;
        if (call.command == "bench_params") {
            call.responder.resolve({{"size", run->size()},
                                    {"warmup", kWarmup},
                                    {"count", bench.count},
                                    {"busy", run->slow ? kSlowPageMs : 0}});
            return true;
        }
        if (call.command == "bench_start" && run->slow) {
            auto channel = arg_channel(call, "channel");
            if (!channel) return call.responder.reject(channel.error().text), true;
            // The sending lasts six seconds, so it runs as a blocking task and the handler returns
            // at once. The responder moves into the task, and the page's call is answered when the
            // sending is over.
            call.app().spawn_blocking([size = run->size(), ch = *channel, r = std::move(call.responder)]() mutable {
                FrameMailbox mailbox;
                std::thread sender([&] { (void)forward_latest_frame(mailbox, channel_frame_sink(ch)); });
                auto start = Clock::now();
                // The times are counted from the start, not from the end of the last put, so
                // delays do not add up: the first sleep ends at 8 ms, the second at 16 ms. After a
                // late round the sleep returns at once until the schedule is met again.
                for (auto next = start; Clock::now() - start < kSlowRun; next += kPictureEvery) {
                    std::vector<std::uint8_t> frame = mailbox.spare();
                    frame.resize(size);
                    // The wall clock, because the page is in another process and can compare its
                    // own time with this one. A steady clock's zero point means nothing there.
                    double now = std::chrono::duration<double, std::milli>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
                    std::memcpy(frame.data(), &now, 8);
                    mailbox.put(std::move(frame));
                    std::this_thread::sleep_until(next + kPictureEvery);
                }
                // Closing the mailbox lets the sender's loop end; joining first would wait for
                // ever. The page gets its answer only after the sender has stopped.
                mailbox.close();
                sender.join();
                r.resolve_null();
            });
            return true;
        }
        if (call.command == "bench_start") {
            auto channel = arg_channel(call, "channel");
            if (!channel) return call.responder.reject(channel.error().text), true;
            call.app().spawn_blocking([&, size = run->size(), ch = *channel, r = std::move(call.responder)]() mutable {
                std::vector<std::uint8_t> frame(size);
                // Filled once, outside the loop, so making the pattern costs nothing during the
                // sending. It runs through all 256 byte values before it repeats: byte 36 is 252,
                // byte 37 is 259 - 256 = 3.
                for (std::uint32_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
                for (std::uint32_t n = 0; n < kWarmup + bench.count; ++n) {
                    // Only these four bytes differ from frame to frame. With the default count the
                    // numbers run from 0 to 219, and 0 to 19 are the warm-up.
                    std::memcpy(frame.data(), &n, 4);  // little endian on every host we build for
                    auto sent = ch.send(std::span<const std::uint8_t>(frame));  // one copy, as a frame source makes
                    // The first failed send ends the run's sending and reaches the page as the
                    // rejection of its bench_start call.
                    if (!sent) return (void)r.reject(sent.error());
                }
                r.resolve_null();
            });
            return true;
        }
        if (call.command == "bench_done") {
            auto bad = arg_u32(call, "bad");
            auto ms = arg_f64(call, "ms");
            // Answered before finished is set, since the driver kills the browser as soon as it
            // sees that flag.
            call.responder.resolve_null();
            std::lock_guard lock(bench.mutex);
            if (run->slow) {
                auto received = arg_u32(call, "received");
                auto p50 = arg_f64(call, "p50");
                auto p95 = arg_f64(call, "p95");
                auto max = arg_f64(call, "max");
                if (received && p50 && p95 && max) {
                    run->received = *received;
                    run->p50 = *p50;
                    run->p95 = *p95;
                    run->max = *max;
                }
            } else if (bad && ms) {
                // 200 frames in 800 ms are 250 per second; at 4,147,220 bytes each that is about
                // 1037 MB/s, in millions of bytes.
                run->per_second = bench.count / (*ms / 1000.0);
                run->mb_per_second = run->per_second * run->size() / 1e6;
                run->bad = *bad;
            }
            run->finished = true;
            bench.changed.notify_all();
            return true;
        }
        return false;
    };

    AppContext context = build_app_context(orvane::pages::channel_paths());
    context.config.windows.at(0).page = "bench.html";
    Application app(std::move(context), std::make_unique<HeadlessEngine>(std::move(config)),
                    std::make_unique<BridgeServer>(), std::move(hooks));
    auto handle = app.handle();

    int exit_code = 0;
    // The runs need their own thread because app.run() keeps the main thread until request_exit.
    std::thread driver([&] {
        std::string url;
        {
            std::unique_lock lock(bench.mutex);
            // The condition also covers an address that came before this thread began to wait.
            bench.changed.wait(lock, [&] { return bench.url.has_value(); });
            url = *bench.url;
        }
        std::optional<os::Child> xvfb;
        auto display = start_xvfb(xvfb);
        // Used by Chromium alone. The directory is emptied before each of its runs, so no cache or
        // state carries over from the one before.
        auto profile = os::temp_dir() / ("orvane-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
        // By reference: the address of this element goes into bench.current, and the handlers
        // write the results through it.
        for (auto& run : runs) {
            // Chromium has no extension: its stream is read by the page either way.
            std::string page = url + (run.path == "websocket" ? "&channels=ws"
                                      : run.path == "stream" ? "&channels=stream"
                                                             : "");
            os::ProcessSpec spec;
            if (run.engine == "chromium") {
                (void)os::remove_tree(profile);
                (void)os::create_dirs(profile);
                spec.program = chromium;
                spec.args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + os::path_text(profile), page};
            } else {
                // Chromium runs headless, so only the WebKitGTK runs depend on the private
                // display.
                if (!display) continue;
                spec.program = ORVANE_WEBKIT_PAGE;
                spec.args = {page};
                // GDK_BACKEND keeps GTK on the private X display even inside a Wayland session;
                // NO_AT_BRIDGE keeps it from connecting to the accessibility bus.
                spec.env = {{"DISPLAY", *display}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}};
            }
            {
                // Set before the browser starts, or the page's first command could find no run and
                // be rejected.
                std::lock_guard lock(bench.mutex);
                bench.current = &run;
            }
            auto browser = spawn(spec);
            {
                std::unique_lock lock(bench.mutex);
                bench.changed.wait_for(lock, std::chrono::minutes(3), [&] { return run.finished; });
                // Cleared after a timeout too, so a late command from this page cannot count for
                // the next run.
                bench.current = nullptr;
            }
            // Ended before the next browser starts, so two never compete for the machine.
            end(browser);
            // One failed run decides the exit code, but the remaining runs still go ahead.
            if (!run.finished || run.bad) exit_code = 1;
            const char* note = !run.finished ? "  no result in 3 minutes" : run.bad ? "  damaged" : "";
            if (run.slow) {
                std::printf("channel_paths_bench: %-9s slow page %-9s %4u pictures, age on arrival p50 %.0f ms, "
                            "p95 %.0f ms, max %.0f ms%s\n",
                            run.engine.c_str(), run.path.c_str(), run.received, run.p50, run.p95, run.max, note);
            } else {
                std::printf("channel_paths_bench: %-9s %4ux%-4u %-9s %7.1f RawFrames/s (%5.0f MB/s)%s\n",
                            run.engine.c_str(), run.width, run.height, run.path.c_str(), run.per_second,
                            run.mb_per_second, note);
            }
            // Piped output is buffered in blocks; the flush shows each result while later runs are
            // still going.
            std::fflush(stdout);
        }
        end(xvfb);
        (void)os::remove_tree(profile);
        // Comes last, as it makes app.run() return on the main thread, which then joins this one.
        handle.request_exit(exit_code);
    });
    auto code = app.run();
    driver.join();
    if (!code) {
        std::fprintf(stderr, "channel_paths_bench: %s\n", code.error().c_str());
        return 1;
    }
    return *code;
}
