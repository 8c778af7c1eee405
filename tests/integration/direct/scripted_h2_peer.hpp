// A scripted HTTP/2 server on loopback for the screenshot client: it accepts
// one connection, reads the client's opening (preface and frames up to the
// request's DATA with END_STREAM), then runs a script that writes frames while
// a reader thread records every frame the client sends until it closes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "direct/h2_request.hpp"
#include "platform/os.hpp"

namespace orvane::testing {

using Bytes = std::vector<std::uint8_t>;

// Each step of a peer test that waits for the client (its connection, a
// frame, the end of its loop) has this long after the last thing either side
// did: a stall fails in seconds, saying what was awaited.
inline constexpr std::chrono::seconds kPeerStep{5};

struct PeerFrame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    Bytes payload;
};

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes frame_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload) {
    Bytes out;
    h2::append_frame(out, type, flags, stream, payload);
    return out;
}

inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

class ScriptedH2Peer {
public:
    using Script = std::function<void(ScriptedH2Peer&)>;

    ScriptedH2Peer() {
        auto l = os::Listener::bind_loopback(0);
        if (l) listener_ = std::move(*l);
    }
    ~ScriptedH2Peer() { join(); }

    std::uint16_t port() const { return listener_.port(); }

    void start(Script script) {
        server_ = std::thread([this, script = std::move(script)] { serve(script); });
    }

    // Waits for the script and for the client to close.
    void join() {
        if (server_.joinable()) server_.join();
    }

    // ---- for the script
    bool send(const Bytes& bytes) {
        const bool sent = conn_.send_all(bytes).ok();
        ++activity_;
        return sent;
    }
    bool frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload = {}) {
        return send(frame_bytes(type, flags, stream, payload));
    }
    // DATA frames on stream 1 of at most `chunk` bytes each.
    bool data(const Bytes& bytes, std::size_t chunk = h2::client_max_frame_size) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            if (!frame(h2::data, 0, 1, Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n))))
                return false;
        }
        return true;
    }
    // Closes the connection from this side.
    void hang_up() { (void)conn_.shutdown(); }

    // Waits until the recorded client frames satisfy pred; false on time-out
    // or once the client has closed without satisfying it.
    bool wait_client(const std::function<bool(const std::vector<PeerFrame>&)>& pred,
                     std::chrono::milliseconds timeout = kPeerStep) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, timeout, [&] { return pred(frames_) || client_closed_; }) && pred(frames_);
    }

    // ---- results
    Bytes opening() {
        std::lock_guard l(m_);
        return opening_;
    }
    std::vector<PeerFrame> client_frames() {
        std::lock_guard l(m_);
        return frames_;
    }
    // Sum of the client's WINDOW_UPDATE increments on a stream after its opening.
    std::uint64_t credit(std::uint32_t stream) {
        std::lock_guard l(m_);
        return credit_locked(frames_, stream);
    }
    static std::uint64_t credit_locked(const std::vector<PeerFrame>& frames, std::uint32_t stream) {
        std::uint64_t sum = 0;
        for (const auto& f : frames)
            if (f.type == h2::window_update && f.stream == stream && f.payload.size() == 4)
                sum += be32(f.payload.data()) & 0x7FFFFFFFu;
        return sum;
    }
    bool accepted() const { return accepted_; }
    // Grows with every frame either side sends: the watchdog's sign of life.
    std::uint64_t activity() const { return activity_.load(); }

private:
    bool read_frame(PeerFrame& f, Bytes* raw) {
        std::uint8_t head[9];
        if (!conn_.recv_exact(head)) return false;
        const std::size_t len = (std::size_t(head[0]) << 16) | (std::size_t(head[1]) << 8) | head[2];
        f.type = head[3];
        f.flags = head[4];
        f.stream = be32(head + 5) & 0x7FFFFFFFu;
        f.payload.assign(len, 0);
        if (len > 0 && !conn_.recv_exact(f.payload)) return false;
        if (raw) {
            raw->insert(raw->end(), head, head + 9);
            raw->insert(raw->end(), f.payload.begin(), f.payload.end());
        }
        return true;
    }

    void serve(const Script& script) {
        auto c = listener_.accept(kPeerStep);
        if (!c) return;
        conn_ = std::move(*c);
        accepted_ = true;
        Bytes opening(h2::connection_preface.size());
        bool ok = conn_.recv_exact(opening).ok();
        for (PeerFrame f; ok;) {
            ok = read_frame(f, &opening);
            if (ok && f.type == h2::data && f.stream == 1 && (f.flags & h2::flag_end_stream)) break;
        }
        {
            std::lock_guard l(m_);
            opening_ = std::move(opening);
        }
        std::thread reader([this] {
            for (PeerFrame f; read_frame(f, nullptr);) {
                ++activity_;
                std::lock_guard l(m_);
                frames_.push_back(std::move(f));
                cv_.notify_all();
            }
            std::lock_guard l(m_);
            client_closed_ = true;
            cv_.notify_all();
        });
        if (ok) script(*this);
        reader.join();
        conn_.close();
    }

    os::Listener listener_;
    os::Socket conn_;
    std::thread server_;
    bool accepted_ = false;
    std::atomic<std::uint64_t> activity_{0};

    std::mutex m_;
    std::condition_variable cv_;
    Bytes opening_;
    std::vector<PeerFrame> frames_;
    bool client_closed_ = false;
};

// Cuts the client's connection when the frame loop is still running
// kPeerStep after the last sign of life (`activity`, when given; else after
// kPeerStep in all), so a client that wrongly keeps waiting fails the test in
// seconds instead of hanging until the suite's time-out.
class LoopWatchdog {
public:
    explicit LoopWatchdog(os::Socket& socket, std::function<std::uint64_t()> activity = nullptr)
        : thread_([this, &socket, activity = std::move(activity)] {
              std::unique_lock l(m_);
              for (std::uint64_t seen = activity ? activity() : 0;;) {
                  if (cv_.wait_for(l, kPeerStep, [this] { return done_; })) return;
                  const std::uint64_t now = activity ? activity() : seen;
                  if (now == seen) break;
                  seen = now;
              }
              fired_ = true;
              (void)socket.shutdown();
          }) {}
    ~LoopWatchdog() { finish(); }
    // Call once the loop has returned; true when the watchdog had to cut.
    bool finish() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (fired_) {
            ADD_FAILURE() << "the frame loop was still waiting " << kPeerStep.count()
                          << " s after the last frame either side sent; the watchdog cut the connection";
        }
        const bool fired = fired_;
        fired_ = false;
        return fired;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// ---------------------------------------------------------------- messages

inline void put_varint(Bytes& b, std::uint64_t v) {
    while (v >= 0x80) {
        b.push_back(std::uint8_t(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    b.push_back(std::uint8_t(v));
}

// Pixels whose every byte tells the picture and its position apart.
inline Bytes picture_pixels(std::uint32_t w, std::uint32_t h, std::uint8_t seq) {
    Bytes p(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i % 251 + seq);
    return p;
}

// An Image reply as the emulator sends it: a nested format with the size,
// the top-level size and the pixels.
inline Bytes image_message(std::uint32_t w, std::uint32_t h, const Bytes& pixels) {
    Bytes fmt{0x08, 0x01, 0x18};
    put_varint(fmt, w);
    fmt.push_back(0x20);
    put_varint(fmt, h);
    Bytes m{0x0A};
    put_varint(m, fmt.size());
    m.insert(m.end(), fmt.begin(), fmt.end());
    m.push_back(0x10);
    put_varint(m, w);
    m.push_back(0x18);
    put_varint(m, h);
    m.push_back(0x22);
    put_varint(m, pixels.size());
    m.insert(m.end(), pixels.begin(), pixels.end());
    return m;
}

// The gRPC length-prefixed form with a chosen compressed flag.
inline Bytes grpc_frame(const Bytes& message, std::uint8_t compressed = 0) {
    const auto n = std::uint32_t(message.size());
    Bytes out{compressed, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Response HEADERS as a server would send them (":status: 200", indexed).
inline const Bytes response_headers{0x88};

}  // namespace orvane::testing
