// RawFrames painted per second by the phone page (ui/phone.js, unchanged) in
// a real browser, and the channel's own ceiling for the same messages
// (received, not painted), measured in the same run on the same channel.
//
//   paint_bench [--browser chromium|webkit] [--chromium PATH] [--count N]
//               [--warmup N] [--rounds N] [--sizes WxH,WxH]
//
// chromium: plain headless Chromium started with the page's URL (no test
// driver attached), on the headless backend. webkit: the program's own GTK
// backend and WebKitGTK web view; needs an X display (run it under
// xvfb-run). The page is phone.html with one script added before phone.js
// (paint_probe.js), which counts arrivals and paints and reports each phase.
//
// Per size and round: a ceiling phase (the probe counts each message and
// drops it) and a painting phase (each message goes to phone.js, which paints
// the newest one at each animation frame). The cost of painting is the share
// of the ceiling's messages/s lost while painting.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pages/paint_bench.hpp"
#include "pages/ui.hpp"
#include "platform/os.hpp"
#include "shell/args.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/gtk/gtk_engine.hpp"
#include "shell/headless/headless_engine.hpp"

using namespace orvane;
using namespace orvane::shell;
using Clock = std::chrono::steady_clock;

namespace {

// Pixels start at this offset in every message. The value also equals the end of the last header
// field that drive() writes (bytes 16 to 19).
constexpr std::size_t kHeader = 20;        // RawFrame header
constexpr std::size_t kProbeBytes = 17;     // what the probe reads after it
// Counted from the last send of a phase, because drive() starts this wait only after its sending
// loop; the time spent sending is not limited by it.
constexpr auto kPhaseDeadline = std::chrono::minutes(3);

struct Options {
    std::string browser = "chromium";
    std::string chromium = "/usr/bin/chromium";
    std::uint32_t count = 200, warmup = 20, rounds = 2;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{720, 1440}, {1080, 2400}};
};

// One run of messages of a single size. The id travels in each message and comes back in the
// page's report, which is how a result finds its phase.
struct Phase {
    std::uint32_t id;
    std::uint32_t w, h;
    bool paint;
};

struct PhaseResult {
    std::uint32_t received = 0, bad = 0, paints = 0;
    double ms = 0, paint_ms = 0, max_paint_ms = 0;
    std::string renderer, gl_renderer, user_agent, load;
    std::uint32_t canvas_w = 0, canvas_h = 0;
    // Example: 200 messages received in 500 ms give 400 per second. A report without a time gives
    // 0 instead of a division by zero.
    double per_second() const { return ms > 0 ? received * 1000.0 / ms : 0; }
};

std::string load_average() {
    auto text = os::read_file("/proc/loadavg");
    if (!text) return "n/a";
    // "1.00 2.00 3.00 ..." -> the first three
    std::size_t end = 0;
    // Each pass after the first searches from one past the previous space. For "1.00 2.00 3.00
    // ..." end becomes 4, 9 and then 14, so 14 characters are kept. With fewer than three spaces
    // end becomes npos, the loop stops and the whole text is returned.
    for (int i = 0; i < 3 && end != std::string::npos; ++i) end = text->find(' ', end + (i ? 1 : 0));
    return text->substr(0, end);
}

// Phases, results and the page's start call, shared by the main thread (the
// commands) and the sending thread.
class Run {
public:
    // Ids start at 1 and rise in running order, with a ceiling phase right before the painting
    // phase of the same round. The defaults (two sizes, two rounds) give 8 phases.
    explicit Run(const Options& o) : options_(o) {
        std::uint32_t id = 1;
        for (auto [w, h] : o.sizes) {
            for (std::uint32_t r = 0; r < o.rounds; ++r) {
                phases_.push_back({id++, w, h, false});
                phases_.push_back({id++, w, h, true});
            }
        }
    }

    const std::vector<Phase>& phases() const { return phases_; }

    // The page's `start`: the video channel to send on. The call stays
    // unanswered while the benchmark runs (a settled call ends the session).
    bool take_start(CommandCall& call) {
        auto video = arg_channel(call, "video");
        std::lock_guard l(m_);
        // Refuses a call without a video channel as well as a second start. The responder has not
        // been moved at this point, so the caller can still reject the call.
        if (!video || video_) return false;
        video_ = *video;
        start_call_.emplace(std::move(call.responder));
        cv_.notify_all();
        return true;
    }

    // Runs on the command side while drive() waits for this phase. Fields absent from the report
    // keep zero or empty values, which print_results() turns into failures for a missing canvas or
    // paint count.
    void take_result(const Json& a) {
        PhaseResult r;
        r.received = a.value("received", 0u);
        r.bad = a.value("bad", 0u);
        r.paints = a.value("paints", 0u);
        r.ms = a.value("ms", 0.0);
        r.paint_ms = a.value("paintMs", 0.0);
        r.max_paint_ms = a.value("maxPaintMs", 0.0);
        r.renderer = a.value("renderer", "");
        r.gl_renderer = a.value("glRenderer", "");
        r.user_agent = a.value("userAgent", "");
        if (a.contains("canvas") && a["canvas"].is_array() && a["canvas"].size() == 2) {
            r.canvas_w = a["canvas"][0].get<std::uint32_t>();
            r.canvas_h = a["canvas"][1].get<std::uint32_t>();
        }
        // Read before taking the lock, so the file access does not hold up the sending thread.
        r.load = load_average();
        std::lock_guard l(m_);
        // A second report for the same phase replaces the first. A report without a phase number
        // lands under 0, an id that no phase has, so it cannot end a wait.
        results_[a.value("phase", 0u)] = std::move(r);
        cv_.notify_all();
    }

    // The sending thread: every phase's messages as fast as the channel takes
    // them, then the page's report of the phase.
    Status drive() {
        {
            std::unique_lock l(m_);
            // The predicate also covers a start that came before this thread began to wait, and a
            // stop, so neither notification can be lost.
            if (!cv_.wait_for(l, std::chrono::minutes(1), [&] { return video_.has_value() || stopping_; }))
                return err(std::string("the page never called `start`"));
            if (stopping_) return err(std::string("stopped"));
        }
        std::vector<std::uint8_t> frame;
        for (const Phase& p : phases_) {
            // Four bytes per pixel, widened to size_t before multiplying. 1080x2400 gives
            // 10,368,000 bytes, and the header adds 20.
            const std::size_t pixels = std::size_t(p.w) * p.h * 4;
            if (frame.size() != kHeader + pixels) {
                frame.assign(kHeader + pixels, 0);
                // The factor 7 alone would repeat every 256 bytes; the second term shifts the
                // pattern by one every 4096 bytes. Byte 0 is 0, while byte 4096 is 28673 cut to 8
                // bits, which is 1.
                for (std::size_t i = 0; i < pixels; ++i) frame[kHeader + i] = std::uint8_t(i * 7 + i / 4096);
                const std::uint32_t fields[] = {p.w, p.h, p.w, p.h};
                frame[0] = 0x52;  // rotation 0, then W, H, input W, input H big-endian
                // Most significant byte first: a width of 720 is 0x02D0 and fills bytes 4 to 7
                // with 00 00 02 D0.
                for (int f = 0; f < 4; ++f)
                    for (int b = 0; b < 4; ++b) frame[4 + 4 * f + b] = std::uint8_t(fields[f] >> (24 - 8 * b));
            }
            const std::uint32_t total = options_.warmup + options_.count;
            for (std::uint32_t seq = 0; seq < total; ++seq) {
                // These fields are little-endian, unlike the header, and overwrite the first four
                // pixels. They are written again for each message because seq changes: 258 becomes
                // 02 01 00 00. The paint flag follows in the first byte of the fifth pixel.
                const std::uint32_t probe[] = {seq, p.id, total, options_.warmup};
                for (int f = 0; f < 4; ++f)
                    for (int b = 0; b < 4; ++b) frame[kHeader + 4 * f + b] = std::uint8_t(probe[f] >> (8 * b));
                frame[kHeader + 16] = p.paint ? 1 : 0;
                // Sent without holding the mutex, so that take_result() and stop() are not blocked
                // meanwhile. Reading video_ here needs no lock: it was seen set under the lock
                // above, and take_start() never replaces it.
                auto sent = video_->send(std::span<const std::uint8_t>(frame));
                if (!sent) return err("sending to the page: " + sent.error());
            }
            std::unique_lock l(m_);
            // The next phase starts only once this one's report is in, so messages of two phases
            // are never measured together. A report that arrived before the wait is found at once.
            if (!cv_.wait_for(l, kPhaseDeadline, [&] { return results_.count(p.id) > 0 || stopping_; }))
                return err("no report of phase " + std::to_string(p.id) + " from the page");
            if (stopping_) return err(std::string("stopped"));
        }
        return {};
    }

    // Wakes either wait in drive(), which then returns an error even if the report it waited for
    // has also arrived.
    void stop() {
        std::lock_guard l(m_);
        stopping_ = true;
        cv_.notify_all();
    }

    // Returns a copy, so the caller can walk the results without the lock.
    std::map<std::uint32_t, PhaseResult> results() const {
        std::lock_guard l(m_);
        return results_;
    }

private:
    // A reference, so the options must outlive this object.
    const Options& options_;
    std::vector<Phase> phases_;
    // Guards video_, start_call_, results_ and stopping_. The phases are fixed in the constructor
    // and are read without it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::optional<Channel> video_;
    std::optional<Responder> start_call_;
    std::map<std::uint32_t, PhaseResult> results_;
    bool stopping_ = false;
};

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Returns 1 for no results, a wrong canvas size, nothing painted or messages out of order. A
// missed cost target is only printed and does not change the exit code.
int print_results(const Options& o, const Run& run) {
    const auto results = run.results();
    if (results.empty()) return 1;
    // The map is ordered by id, so this is the earliest phase reported; its browser and renderer
    // names stand for the whole run.
    const PhaseResult& any = results.begin()->second;
    std::printf("paint_bench: %s\n", any.user_agent.c_str());
    std::printf("  browser %s, phone.js renderer %s (WebGL renderer as the browser names it: \"%s\")\n",
                o.browser.c_str(), any.renderer.c_str(), any.gl_renderer.c_str());
    std::printf("  %u messages per phase after %u warm-up, %u round(s) per size\n", o.count, o.warmup, o.rounds);
    int code = 0;
    for (auto [w, h] : o.sizes) {
        std::vector<double> ceiling, painting, paints;
        for (const Phase& p : run.phases()) {
            if (p.w != w || p.h != h) continue;
            auto it = results.find(p.id);
            // After an aborted run later phases have no report; they are skipped so that the
            // finished ones still get printed.
            if (it == results.end()) continue;
            const PhaseResult& r = it->second;
            const double s = r.ms / 1000.0;
            if (!p.paint) {
                ceiling.push_back(r.per_second());
                // Bytes per message times messages per second: 720x1440 is 4,147,220 bytes, so 100
                // messages/s show as 415 MB/s. The 4.0 keeps the product in floating point.
                std::printf("  %ux%u  ceiling  %7.1f messages/s received (%6.0f MB/s)                      load %s\n",
                            w, h, r.per_second(), r.per_second() * (kHeader + 4.0 * w * h) / 1e6, r.load.c_str());
            } else {
                painting.push_back(r.per_second());
                paints.push_back(s > 0 ? r.paints / s : 0);
                std::printf("  %ux%u  painting %7.1f messages/s received, %5.1f painted/s, paint %5.2f ms mean "
                            "%6.2f ms max  load %s\n",
                            w, h, r.per_second(), s > 0 ? r.paints / s : 0, r.paints ? r.paint_ms / r.paints : 0,
                            r.max_paint_ms, r.load.c_str());
                // Catches a page that painted at another size, which would make the paint cost
                // meaningless. A report without a canvas leaves 0x0 and fails here too.
                if (r.canvas_w != w || r.canvas_h != h) {
                    std::printf("  %ux%u  FAILED: the canvas is %ux%u\n", w, h, r.canvas_w, r.canvas_h);
                    code = 1;
                }
                if (r.paints == 0) {
                    std::printf("  %ux%u  FAILED: nothing painted\n", w, h);
                    code = 1;
                }
            }
            if (r.bad) {
                std::printf("  %ux%u  FAILED: %u messages out of order in phase %u\n", w, h, r.bad, p.id);
                code = 1;
            }
        }
        // The cost compares the two kinds of phase, so a size with only one of them gets no
        // summary line.
        if (ceiling.empty() || painting.empty()) continue;
        const double c = mean(ceiling), p = mean(painting);
        // The share of the ceiling lost, from the means over all rounds: 250/s against 200/s gives
        // 20.0 %, which counts as missed because the test is strict. It is negative if the
        // painting phases were faster.
        const double cost = c > 0 ? 100.0 * (c - p) / c : 0.0;
        std::printf("  %ux%u  mean: ceiling %.1f/s, while painting %.1f/s received and %.1f/s painted; "
                    "painting costs %.1f %% of the ceiling (target under 20 %%: %s)\n",
                    w, h, c, p, mean(paints), cost, cost < 20.0 ? "met" : "missed");
    }
    return code;
}

Options parse(int argc, char** argv) {
    Options o;
    // Exits the process, and the parsing below relies on that: nothing after a failed check runs.
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: paint_bench [--browser chromium|webkit] [--chromium PATH] [--count N] [--warmup N]\n"
                     "                   [--rounds N] [--sizes WxH,WxH]\n");
        std::exit(2);
    };
    auto number = [&](const char* text) -> std::uint32_t {
        char* end = nullptr;
        unsigned long v = std::strtoul(text, &end, 10);
        // Takes 1 to 100000 with nothing after the digits, so "12x", an empty text and 0 are
        // refused, even for --warmup. A negative number wraps to a huge value and fails the upper
        // bound.
        if (!*text || *end || v < 1 || v > 100000) usage();
        return std::uint32_t(v);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so a last argument standing alone ends in the usage text.
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--browser") o.browser = v;
        else if (a == "--chromium") o.chromium = v;
        else if (a == "--count") o.count = number(v);
        else if (a == "--warmup") o.warmup = number(v);
        else if (a == "--rounds") o.rounds = number(v);
        else if (a == "--sizes") {
            o.sizes.clear();
            std::string list = v;
            // For "720x1440,1080x2400" the items start at 0 and 9, then at becomes 19, past the
            // length of 18. The <= lets an empty list or a trailing comma through as an empty
            // item, which has no x and is refused.
            for (std::size_t at = 0; at <= list.size();) {
                std::size_t end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                std::string item = list.substr(at, end - at);
                auto x = item.find('x');
                if (x == std::string::npos) usage();
                const auto w = number(item.substr(0, x).c_str()), h = number(item.substr(x + 1).c_str());
                // Limits a frame to 8192 x 8192 x 4 bytes, which is 256 MiB.
                if (w > 8192 || h > 8192) usage();
                o.sizes.emplace_back(w, h);
                at = end + 1;
            }
        } else usage();
    }
    if (o.browser != "chromium" && o.browser != "webkit") usage();
    return o;
}

}  // namespace

// The main thread runs the application and receives the page's commands, while a second thread
// sends the phases and then asks the application to exit. Results are printed after both have
// ended.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Declared before the application, so it outlives the command hook that holds a reference to
    // it.
    Run run(options);

    PageAssets assets = orvane::pages::ui();
    for (const auto& e : orvane::pages::paint_bench().entries) assets.entries.push_back(e);
    AppContext context = build_app_context(std::move(assets));
    context.config.windows.at(0).page = "paint.html";
    // Copied here because the context is moved into the application before the browser starts and
    // needs the size.
    const auto window_size = context.config.windows.at(0).size;

    auto profile = os::temp_dir() / ("orvane-paint-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::optional<os::Child> browser;
    std::unique_ptr<Engine> engine;
    if (options.browser == "webkit") {
        ::setenv("GDK_BACKEND", "x11", 0);
        auto gtk = make_gtk_engine();
        if (!gtk) {
            std::fprintf(stderr, "paint_bench: %s (run it under xvfb-run)\n", gtk.error().c_str());
            return 1;
        }
        engine = std::move(*gtk);
    } else {
        (void)os::create_dirs(profile);
        HeadlessConfig config;
        // The browser is started from this callback because the page's URL is only known here. It
        // stores the child in main's variable, which is therefore declared before the engine.
        config.on_page = [&](const std::string&, const std::string& url) {
            os::ProcessSpec spec;
            spec.program = options.chromium;
            spec.args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--window-size=" + std::to_string(window_size.width) + "," +
                             std::to_string(window_size.height),
                         "--user-data-dir=" + os::path_text(profile), url};
            spec.output = os::Stdio::discard;
            spec.own_group = true;
            auto child = os::Child::spawn(spec);
            if (!child) {
                std::fprintf(stderr, "paint_bench: %s did not start: %s\n", options.chromium.c_str(),
                             child.error().text.c_str());
                std::exit(1);
            }
            browser.emplace(std::move(*child));
        };
        engine = std::make_unique<HeadlessEngine>(std::move(config));
    }

    ShellHooks hooks;
    hooks.command = [&run](CommandCall& call) {
        if (call.command == "start") {
            // On success the responder has moved into run and the call must stay open, so only the
            // refused case is answered.
            if (!run.take_start(call)) call.responder.reject("the benchmark runs one session, with a video channel");
            return true;
        }
        if (call.command == "paint_bench_phase") {
            run.take_result(call.args);
            call.responder.resolve_null();
            return true;
        }
        if (call.command == "get_prefs") {
            // Fixed answers, so the page's start-up does not depend on a user's saved preferences.
            call.responder.resolve({{"volume", 0}, {"title_bar", false}, {"navigation", false}, {"pinned", false}});
            return true;
        }
        if (call.command == "runtime_info") {
            call.responder.resolve(Json::array({true, 0}));
            return true;
        }
        call.responder.resolve_null();  // fit_video, set_input_size and the rest: nothing to do here
        return true;
    };

    Application app(std::move(context), std::move(engine), std::make_unique<BridgeServer>(), std::move(hooks));
    auto handle = app.handle();
    Status driven;
    // A thread of its own, because drive() blocks until reports arrive, and those come through the
    // command hook while app.run() occupies the main thread.
    std::thread sender([&] {
        driven = run.drive();
        handle.request_exit(driven ? 0 : 1);
    });
    auto code = app.run();
    // Needed when the application ended for another reason, such as a closed window: without it
    // the join could wait minutes for a report that never comes.
    run.stop();
    sender.join();
    if (browser) {
        (void)browser->kill();
        (void)browser->wait();
    }
    // Done after the browser has been killed and waited for, since it uses this directory. Only
    // the chromium branch creates one.
    if (options.browser == "chromium") (void)os::remove_tree(profile);
    if (!code) {
        std::fprintf(stderr, "paint_bench: %s\n", code.error().c_str());
        return 1;
    }
    // Reading driven without a lock is fine after the join. Phases that finished before the error
    // are still printed, but the exit code stays 1.
    if (!driven) {
        std::fprintf(stderr, "paint_bench: %s\n", driven.error().c_str());
        (void)print_results(options, run);
        return 1;
    }
    return print_results(options, run);
}
