// Latency of the `input` command: the page's message read from its JSON
// argument, checked and written to the control socket under its lock, with a
// reader on the server's end of a loopback connection.
//
//   input_bench [messages]     (default 100000)
//
// Two figures, p50 / p99 / max each:
//   call     from the command's start until it has answered (the write done);
//            messages back to back, as a page sends a burst of touch moves.
//   arrival  from the command's start until the server's end has read the
//            whole message; one message in flight at a time.
// Target (DESIGN section 8): call p99 < 1 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "display/input_command.hpp"
#include "scrcpy/control_socket.hpp"
#include "shell/command_call.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"
#include "shell/shell.hpp"
#include "state/shared_state.hpp"

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
    double p50, p99, max;
};

Stats summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))]; };
    return {at(0.50), at(0.99), us.back()};
}

void print(const char* name, const Stats& s) {
    std::printf("%-8s p50 %8.2f us   p99 %8.2f us   max %9.2f us\n", name, s.p50, s.p99, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;

    shell::Application application(shell::build_app_context(shell::PageAssets{}),
                                   std::make_unique<shell::HeadlessEngine>(shell::HeadlessConfig{}), nullptr,
                                   shell::ShellHooks{});
    shell::App app = application.handle();
    auto shared = std::make_shared<Shared>(os::temp_dir(), os::temp_dir(), os::temp_dir(), os::LockFile{}, Prefs{});
    app.manage(shared);

    auto listener = os::Listener::bind_loopback(0);
    auto client = os::Socket::connect("127.0.0.1", listener->port(), 2s);
    auto server = listener->accept(2s);
    if (!listener || !client || !server) {
        std::fprintf(stderr, "input_bench: no loopback connection\n");
        return 1;
    }
    if (!prepare_control_socket(*client)) return 1;
    shared->control_socket.set(std::move(*client));

    // The server's end counts the bytes it has read.
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        std::uint8_t buf[65536];
        for (;;) {
            auto r = server->recv(buf);
            if (!r || *r == 0) return;
            received.fetch_add(*r, std::memory_order_release);
        }
    });

    // A touch move as the page sends it.
    const shell::Json touch = {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x68, 0, 0, 2, 0xD0,
                               2, 0xD0, 5, 0xA0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    auto page = std::make_shared<shell::PageSession>("phone", 1);
    auto one_call = [&] {
        shell::CommandCall call;
        call.core = app.core();
        call.command = "input";
        call.args = {{"data", touch}};
        call.page = page;
        call.responder = shell::Responder(page, 1, "input");
        command_input(call);
        (void)page->pop();  // the answer
    };

    std::vector<double> call_us, arrival_us;
    call_us.reserve(count);
    arrival_us.reserve(count);
    for (std::size_t i = 0; i < 1000; ++i) one_call();  // warm-up

    for (std::size_t i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        one_call();
        call_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // Let the reader catch up before the one-at-a-time run.
    const std::uint64_t burst_end = (1000 + count) * 32;
    while (received.load(std::memory_order_acquire) < burst_end) std::this_thread::yield();

    std::uint64_t expected = burst_end;
    for (std::size_t i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        one_call();
        expected += 32;
        while (received.load(std::memory_order_acquire) < expected) {
        }
        arrival_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }

    std::printf("input_bench: %zu touch messages of 32 bytes\n", count);
    const Stats call = summarise(call_us);
    print("call", call);
    print("arrival", summarise(arrival_us));
    std::printf("target call p99 < 1000 us: %s\n", call.p99 < 1000.0 ? "met" : "NOT met");

    shared->control_socket.take();
    (void)server->shutdown();
    reader.join();
    return call.p99 < 1000.0 ? 0 : 2;
}
