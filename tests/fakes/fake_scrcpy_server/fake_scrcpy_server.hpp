// A stand-in for the scrcpy server behind adb's forward, speaking its socket
// protocol on a loopback port:
//  - the first `refuse_first` connections are accepted and closed at once, as
//    adb's forward does while nothing listens on the device yet;
//  - then it accepts video (when on), audio and control in this order, sends
//    one byte 0 on the first, and the 12-byte packet headers with payloads on
//    video and audio;
//  - it records every byte that arrives on the control socket.
// Sockets stay open until the client closes them or the server is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"

namespace orvane::testing {

struct ServerPacket {
    std::uint64_t pts_and_flags = 0;
    std::vector<std::uint8_t> payload;
};
// 12-byte header (pts and flags, length; big-endian) and the payload.
std::vector<std::uint8_t> packet_wire(const ServerPacket& packet);

struct FakeScrcpyOptions {
    bool video = true;  // false: the direct pipeline's server (audio, control)
    int refuse_first = 0;
    // Whether the server runs on the device yet (the launcher has started);
    // until then every connection is refused as above. None: from the start.
    std::function<bool()> running;
    std::vector<ServerPacket> video_packets;
    std::vector<ServerPacket> audio_packets;
    // Close the video socket after its packets (the server ends the stream).
    bool end_video = false;
};

class FakeScrcpyServer {
public:
    explicit FakeScrcpyServer(FakeScrcpyOptions options = {});
    ~FakeScrcpyServer();
    FakeScrcpyServer(const FakeScrcpyServer&) = delete;
    FakeScrcpyServer& operator=(const FakeScrcpyServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

    // What happened, in order: "refused", "video", "audio", "control",
    // "control closed".
    std::vector<std::string> events() const;
    std::vector<std::uint8_t> control_bytes() const;
    // When the control bytes received so far first reached n; none before.
    std::optional<std::chrono::steady_clock::time_point> control_reached(std::size_t n) const;
    // Waits until at least n control bytes arrived.
    bool wait_control(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until the client closed the control socket.
    bool wait_control_closed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until all sockets are accepted.
    bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    void stop();

private:
    void serve();
    void note(std::string event);

    FakeScrcpyOptions options_;
    os::Listener listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<std::uint8_t> control_;
    // Each read's arrival: the bytes received up to it, and when.
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> control_arrivals_;
    bool connected_ = false;
    bool control_closed_ = false;
    bool stopping_ = false;
    std::vector<os::Socket> open_;  // handles to shut down on stop
    std::thread thread_;
};

}  // namespace orvane::testing
