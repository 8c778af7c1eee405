// Throughput of the direct screenshot path.
//
//   direct_stream_bench [--pictures N]
//       In memory: 720x1440 pictures in 1 MiB and 16 KiB DATA frames with PINGs
//       mixed in, through the frame loop, gRPC reassembly, Image decoding,
//       RawFrame building, the mailbox and its sender into a counting sink.
//       Prints MB/s, pictures/s, allocations per picture after warm-up and a
//       memcpy reference measured in the same run.
//
//   direct_stream_bench --peer HOST:PORT --token T --frames N [--max-size S] [--sink-delay-ms D]
//                       [--deadline SECONDS] [--no-sequence-check]
//       Reads N pictures from a live server (tests/peers/grpc_screenshot_peer.py
//       --frames 0 --numbered, or an emulator with --no-sequence-check) and prints the
//       steady pictures/s from the first picture on. Checks the sequence
//       numbers the test peer writes into the first pixel bytes: every picture
//       newer than the one before. Fails on a fault, or when the N pictures
//       have not come within the deadline (60 s).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct/h2_request.hpp"
#include "direct/raw_frame.hpp"
#include "direct/screenshot_frame_loop.hpp"
#include "display/screenshot_run.hpp"

// ---------------------------------------------------------------- allocation count

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t width = 720, height = 1440;
constexpr std::size_t picture_bytes = std::size_t(width) * height * 4;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string peak_memory() {
    auto status = os::read_file("/proc/self/status");
    if (!status) return "n/a";
    auto at = status->find("VmHWM:");
    if (at == std::string::npos) return "n/a";
    auto end = status->find('\n', at);
    std::string v = status->substr(at + 6, end - at - 6);
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
}

void put_varint(Bytes& b, std::uint64_t v) {
    while (v >= 0x80) {
        b.push_back(std::uint8_t(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    b.push_back(std::uint8_t(v));
}

// One Image reply as a gRPC message: nested format, size fields, pixels.
Bytes grpc_image(std::uint8_t seed) {
    Bytes fmt{0x08, 0x01, 0x18};
    put_varint(fmt, width);
    fmt.push_back(0x20);
    put_varint(fmt, height);
    Bytes m{0x0A};
    put_varint(m, fmt.size());
    m.insert(m.end(), fmt.begin(), fmt.end());
    m.push_back(0x10);
    put_varint(m, width);
    m.push_back(0x18);
    put_varint(m, height);
    m.push_back(0x22);
    put_varint(m, picture_bytes);
    const std::size_t at = m.size();
    m.resize(at + picture_bytes);
    for (std::size_t i = 0; i < picture_bytes; ++i) m[at + i] = std::uint8_t(i + seed);
    Bytes g{0, std::uint8_t(m.size() >> 24), std::uint8_t(m.size() >> 16), std::uint8_t(m.size() >> 8),
            std::uint8_t(m.size())};
    g.insert(g.end(), m.begin(), m.end());
    return g;
}

// What the server sends: a preamble, then a block of pictures repeated for
// ever. Reads copy out of it the way the kernel copies out of a socket.
struct MemoryServer {
    Bytes preamble, block;
    std::size_t pos = 0;
    bool in_preamble = true;
    std::atomic<bool> stop{false};
    std::uint64_t wire_bytes = 0, written = 0;

    MemoryServer() {
        h2::append_frame(preamble, h2::settings, 0, 0, Bytes{0, 3, 0, 0, 0, 100});
        h2::append_frame(preamble, h2::headers, h2::flag_end_headers, 1, Bytes{0x88});
        int frames = 0;
        for (int p = 0; p < 4; ++p) {
            const Bytes message = grpc_image(std::uint8_t(p * 37));
            const std::size_t chunk = p % 2 ? h2::client_max_frame_size : 16 * 1024;
            for (std::size_t at = 0; at < message.size(); at += chunk) {
                const std::size_t n = std::min(chunk, message.size() - at);
                h2::append_frame(block, h2::data, 0, 1,
                                 std::span<const std::uint8_t>(message.data() + at, n));
                if (++frames % 16 == 0) h2::append_frame(block, h2::ping, 0, 0, Bytes(8, std::uint8_t(frames)));
            }
        }
    }

    H2Io io() {
        H2Io io;
        io.recv = [this](std::span<std::uint8_t> buf) -> os::OsResult<std::size_t> {
            if (stop.load(std::memory_order_relaxed))
                return err(os::make_error(os::ErrorKind::closed, "benchmark done"));
            const Bytes& src = in_preamble ? preamble : block;
            const std::size_t n = std::min(buf.size(), src.size() - pos);
            std::memcpy(buf.data(), src.data() + pos, n);
            pos += n;
            wire_bytes += n;
            if (pos == src.size()) {
                pos = 0;
                in_preamble = false;
            }
            return n;
        };
        io.send = [this](std::span<const std::uint8_t> b) -> os::OsResult<void> {
            written += b.size();
            return {};
        };
        return io;
    }
};

// memcpy of picture-sized blocks over a working set like the pipeline's (four
// sources, four destinations), so caches flatter neither side.
double memcpy_reference_mbps() {
    std::vector<Bytes> from(4, Bytes(picture_bytes, 1)), to(4, Bytes(picture_bytes));
    const int rounds = 400;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        Bytes& a = from[std::size_t(i) % 4];
        a[std::size_t(i)] = std::uint8_t(i);
        std::memcpy(to[std::size_t(i / 4) % 4].data(), a.data(), a.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    const double s = seconds_since(t0);
    if (to[1][5] == 0xFF) std::puts("");  // keep the copies
    return double(picture_bytes) * rounds / s / 1e6;
}

int run_in_memory(int pictures) {
    const int warm_up = 20;
    MemoryServer server;
    DirectFrames frames;
    FramePublisher publisher(frames);
    std::atomic<std::uint64_t> delivered{0}, delivered_bytes{0};
    std::thread sender(forward_latest_frame, std::ref(frames.mailbox), [&](Bytes& f) -> Status {
        delivered.fetch_add(1, std::memory_order_relaxed);
        delivered_bytes.fetch_add(f.size(), std::memory_order_relaxed);
        return {};
    });

    int published = 0;
    Clock::time_point t0;
    std::uint64_t allocations_at_start = 0, wire_at_start = 0, delivered_at_start = 0;
    ScreenshotFrameLoop loop(
        server.io(), [] { return Result<bool>(true); },
        [&](const DecodedImage& image) {
            publisher.publish(image.width, image.height, image.pixels);
            ++published;
            if (published == warm_up) {
                t0 = Clock::now();
                allocations_at_start = g_allocations.load();
                wire_at_start = server.wire_bytes;
                delivered_at_start = delivered.load();
            }
            if (published == warm_up + pictures) server.stop = true;
        });
    (void)loop.run();
    const double s = seconds_since(t0);
    const std::uint64_t allocations = g_allocations.load() - allocations_at_start;
    const std::uint64_t wire = server.wire_bytes - wire_at_start;
    const std::uint64_t sent = delivered.load() - delivered_at_start;
    frames.mailbox.close();
    sender.join();

    std::printf("in-memory: %d pictures of %ux%u (%zu bytes) after %d warm-up\n", pictures, width, height,
                picture_bytes, warm_up);
    std::printf("  wire throughput      %10.1f MB/s\n", double(wire) / s / 1e6);
    std::printf("  pixel throughput     %10.1f MB/s\n", double(pictures) * picture_bytes / s / 1e6);
    std::printf("  pictures/s           %10.1f (published), %.1f (delivered to the sink, newest wins)\n",
                pictures / s, double(sent) / s);
    std::printf("  allocations/picture  %10.3f (%llu in all after warm-up)\n", double(allocations) / pictures,
                static_cast<unsigned long long>(allocations));
    std::printf("  client frames written %9llu bytes (SETTINGS/PING acks, WINDOW_UPDATE)\n",
                static_cast<unsigned long long>(server.written));
    std::printf("  memcpy reference     %10.1f MB/s (%zu-byte blocks, measured now)\n",
                memcpy_reference_mbps(), picture_bytes);
    std::printf("  peak memory          %10s\n", peak_memory().c_str());
    return 0;
}

// The sequence numbers the test peer puts in the first four pixel bytes of
// each picture (u32, little endian), checked as the pictures reach the sink:
// each must be newer than the last. Gaps are pictures the newest-wins mailbox
// replaced before the sink took them.
struct SequenceCheck {
    std::optional<std::uint32_t> last;
    std::uint64_t checked = 0, skipped = 0, repeated = 0, out_of_order = 0, malformed = 0;
    std::string first_fault;

    void take(const Bytes& frame) {
        if (frame.size() < raw_frame_header_size + 4) {
            note(malformed, "a picture too small to carry a sequence number");
            return;
        }
        std::uint32_t seq = 0;
        for (int i = 3; i >= 0; --i) seq = (seq << 8) | frame[raw_frame_header_size + std::size_t(i)];
        ++checked;
        if (last && seq == *last) note(repeated, "picture " + std::to_string(seq) + " repeated");
        else if (last && seq < *last)
            note(out_of_order, "picture " + std::to_string(seq) + " after " + std::to_string(*last));
        else if (last) skipped += seq - *last - 1;
        if (!last || seq > *last) last = seq;
    }
    bool ok() const { return checked > 0 && repeated + out_of_order + malformed == 0; }

private:
    void note(std::uint64_t& counter, std::string what) {
        ++counter;
        if (first_fault.empty()) first_fault = std::move(what);
    }
};

int run_peer(const std::string& host_port, const std::string& token, int wanted, std::uint32_t max_size,
             int sink_delay_ms, bool check_sequence, int deadline_s) {
    const auto colon = host_port.rfind(':');
    const std::string host = colon == std::string::npos ? "" : host_port.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") {
        std::fprintf(stderr, "--peer must be 127.0.0.1:PORT (the client connects to loopback only)\n");
        return 2;
    }
    const std::string port_text = host_port.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port_text) > 65535) {
        std::fprintf(stderr, "--peer: bad port `%s`\n", port_text.c_str());
        return 2;
    }
    const auto port = std::uint16_t(std::stoul(port_text));

    std::mutex m;  // guards everything below that the sink and the watchdog share
    std::condition_variable finished_cv;
    bool finished = false, timed_out = false;
    std::optional<os::Socket> handle;
    int delivered = 0;
    std::uint64_t delivered_bytes = 0;
    Clock::time_point t_first, t_last;
    SequenceCheck sequence;

    ScreenshotStreamHooks hooks;
    hooks.first_headers = [&](os::Socket& grpc) -> Result<bool> {
        auto dup = grpc.duplicate();
        if (!dup) return err(dup.error().text);
        std::lock_guard l(m);
        if (timed_out) return err(std::string("the deadline passed before the first reply"));
        handle = std::move(*dup);
        return true;
    };
    auto sink = [&](Bytes& frame) -> Status {
        if (sink_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sink_delay_ms));
        const auto now = Clock::now();
        std::lock_guard l(m);
        if (delivered == wanted) return {};  // arrived while the stream was being ended
        if (++delivered == 1) t_first = now;
        t_last = now;
        delivered_bytes += frame.size();
        if (check_sequence) sequence.take(frame);
        if (delivered == wanted && handle) (void)handle->shutdown();  // the way a restart ends the stream
        return {};
    };

    // A silent peer would hold the stream for ever once it has answered: past
    // the deadline the socket is shut down, and if even that does not end the
    // run, the process.
    std::thread watchdog([&] {
        std::unique_lock l(m);
        if (finished_cv.wait_for(l, std::chrono::seconds(deadline_s), [&] { return finished; })) return;
        timed_out = true;
        if (handle) (void)handle->shutdown();
        if (finished_cv.wait_for(l, std::chrono::seconds(10), [&] { return finished; })) return;
        std::fprintf(stderr, "direct_stream_bench: no end 10 s after the %d s deadline\n", deadline_s);
        std::fflush(stderr);
        std::_Exit(1);
    });

    FrameLoopStats stats;
    const auto t0 = Clock::now();
    auto result = run_screenshot_stream({port, token}, max_size, std::nullopt, sink, hooks, &stats);
    const double total = seconds_since(t0);
    {
        std::lock_guard l(m);
        finished = true;
    }
    finished_cv.notify_all();
    watchdog.join();

    std::printf("peer %s: %d pictures delivered, %llu received (%llu bytes of DATA) in %.2f s\n", host_port.c_str(),
                delivered, static_cast<unsigned long long>(stats.pictures),
                static_cast<unsigned long long>(stats.data_bytes), total);
    if (delivered > 0)
        std::printf("  first picture after  %8.1f ms (connection, request, first reply)\n",
                    std::chrono::duration<double, std::milli>(t_first - t0).count());
    if (delivered > 1) {
        // From the first picture to the last: connecting is not part of the rate.
        const double steady = std::chrono::duration<double>(t_last - t_first).count();
        const double per_picture = double(delivered_bytes) / delivered;
        std::printf("  pictures/s delivered %8.1f (steady, first to last picture)\n", (delivered - 1) / steady);
        std::printf("  RawFrame throughput  %8.1f MB/s\n", (delivered - 1) * per_picture / steady / 1e6);
    }
    int code = delivered >= wanted ? 0 : 1;
    if (check_sequence) {
        if (sequence.ok()) {
            std::printf("  sequence check       ok: %llu pictures in order, none repeated (%llu replaced by newer "
                        "ones before the sink took them)\n",
                        static_cast<unsigned long long>(sequence.checked),
                        static_cast<unsigned long long>(sequence.skipped));
        } else {
            std::printf("  sequence check       FAILED: %llu out of order, %llu repeated, %llu malformed; first: %s\n",
                        static_cast<unsigned long long>(sequence.out_of_order),
                        static_cast<unsigned long long>(sequence.repeated),
                        static_cast<unsigned long long>(sequence.malformed),
                        sequence.first_fault.empty() ? "no pictures" : sequence.first_fault.c_str());
            code = 1;
        }
    }
    if (timed_out) {
        std::printf("  deadline             FAILED: %d of %d pictures within %d s\n", delivered, wanted, deadline_s);
        code = 1;
    }
    std::printf("  stream ended: %s\n", result ? "ok" : result.error().c_str());
    std::printf("  peak memory          %8s\n", peak_memory().c_str());
    return code;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    std::string peer, token;
    int frames = 300, pictures = 500, sink_delay_ms = 0, deadline_s = 60;
    bool check_sequence = true;
    std::uint32_t max_size = 0;
    for (int i = 1; i < argc; ++i) try {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--peer") peer = next();
        else if (a == "--token") token = next();
        else if (a == "--frames") frames = std::stoi(next());
        else if (a == "--max-size") max_size = std::uint32_t(std::stoul(next()));
        else if (a == "--pictures") pictures = std::stoi(next());
        else if (a == "--sink-delay-ms") sink_delay_ms = std::stoi(next());
        else if (a == "--deadline") deadline_s = std::stoi(next());
        else if (a == "--no-sequence-check") check_sequence = false;
        else {
            std::fprintf(stderr,
                         "usage: direct_stream_bench [--pictures N]\n"
                         "       direct_stream_bench --peer 127.0.0.1:PORT --token T --frames N [--max-size S] "
                         "[--sink-delay-ms D]\n"
                         "                           [--deadline SECONDS] [--no-sequence-check]\n");
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "not a number: %s %s\n", argv[i - 1], argv[i]);
        return 2;
    }
    if (!peer.empty()) {
        if (frames < 1 || deadline_s < 1) {
            std::fprintf(stderr, "--frames and --deadline must be at least 1\n");
            return 2;
        }
        return orvane::run_peer(peer, token, frames, max_size, sink_delay_ms, check_sequence, deadline_s);
    }
    return orvane::run_in_memory(pictures);
}
