// The read side of the screenshot stream: HTTP/2 frames in, gRPC messages put
// back together, Image replies decoded into pictures. The header blocks the
// emulator sends are never decoded; only their arrival and END_STREAM count.
//
// Hot path: a DATA payload of stream 1 is read straight into the receive
// buffer at the place its message needs it, so a picture reaches the picture
// handler without having been copied by this loop. The buffer holds one
// message at a time and is reused for the whole connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "direct/protobuf_wire.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

// The connection as the frame loop sees it.
struct H2Io {
    // Up to buf.size() bytes; 0 at the end of the stream.
    std::function<os::OsResult<std::size_t>(std::span<std::uint8_t>)> recv;
    std::function<os::OsResult<void>(std::span<const std::uint8_t>)> send;
    // Receive time-out, none to wait without limit. May be empty when the
    // connection has no time-outs.
    std::function<os::OsResult<void>(std::optional<std::chrono::milliseconds>)> set_recv_timeout;
};
// The frame loop over a TCP socket; the socket must outlive the loop.
H2Io socket_io(os::Socket& socket);

namespace grpc_stream_text {
inline constexpr const char* ended = "gRPC 直通帧流已结束";
inline constexpr const char* reset = "gRPC 直通帧流被模拟器重置";
inline constexpr const char* goaway = "gRPC 连接已关闭";
inline constexpr const char* compressed = "不支持压缩的 gRPC 帧";
inline constexpr const char* frame_too_large = "gRPC 帧长度超出上限";
inline constexpr const char* message_too_large = "gRPC 消息长度超出上限";
inline constexpr const char* picture_too_large = "画面尺寸超出上限";
// No first HEADERS within the deadline.
inline constexpr const char* no_answer = "gRPC 直通帧流等待超时";
// A peer that keeps sending PING or SETTINGS instead of answering.
inline constexpr const char* control_flood = "gRPC 直通帧流控制帧过多";
}  // namespace grpc_stream_text

// PING and SETTINGS frames answered before the first HEADERS; a sane peer
// sends a few, a hostile one floods to keep us answering.
inline constexpr std::uint32_t max_control_frames_before_headers = 1000;

// Bounds checked before memory is reserved for a message or a picture.
inline constexpr std::uint32_t max_picture_side = 16384;
inline constexpr std::uint64_t max_grpc_message =
    std::uint64_t(max_picture_side) * max_picture_side * 4 + 65536;

struct FrameLoopStats {
    std::uint64_t data_bytes = 0;         // DATA payload of stream 1, padding included
    std::uint64_t connection_credit = 0;  // sum of WINDOW_UPDATE increments on stream 0
    std::uint64_t stream_credit = 0;      // ... and on stream 1
    std::uint64_t messages = 0;           // whole gRPC messages taken
    std::uint64_t pictures = 0;           // valid pictures handed on
};

class ScreenshotFrameLoop {
public:
    using Clock = std::chrono::steady_clock;
    // At the first HEADERS of stream 1 without END_STREAM: true goes on, false
    // ends the stream with success, an error ends it with that text.
    using FirstHeaders = std::function<Result<bool>()>;
    // Every valid picture; the pixels live until the handler returns.
    using Picture = std::function<void(const DecodedImage&)>;

    static constexpr std::size_t initial_buffer = 4 * 1024 * 1024;

    ScreenshotFrameLoop(H2Io io, FirstHeaders first_headers, Picture picture);

    // Reads frames until the stream ends. Until the first HEADERS arrives the
    // reads are bounded by the deadline as a whole (frames that keep coming do
    // not stretch it); after it they wait without limit. Ok only when
    // first_headers asked to stop.
    Status run(std::optional<Clock::time_point> first_headers_deadline = std::nullopt);

    const FrameLoopStats& stats() const { return stats_; }

private:
    // Bytes the reads may land past what was asked for: the next frame header.
    static constexpr std::size_t spill = 9;

    Status read_exact(std::uint8_t* dst, std::size_t n);
    Result<std::size_t> recv_some(std::span<std::uint8_t> dst);
    Status read_into_scratch(std::size_t n);
    Status on_data(std::size_t length, std::uint8_t flags);
    Status count_control_frame();
    Status take_data(std::size_t length, const std::uint8_t* from_memory);
    Status take_message();
    Status return_credit(std::size_t length);
    Status send_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id,
                      std::span<const std::uint8_t> payload);
    void reserve_buffer(std::size_t bytes);

    H2Io io_;
    FirstHeaders first_headers_;
    Picture picture_;
    std::optional<Clock::time_point> deadline_;
    bool streaming_ = false;  // the first HEADERS has arrived
    std::uint32_t control_frames_ = 0;  // PING/SETTINGS answered before it

    // Up to one frame header read ahead of time.
    std::uint8_t lookahead_[spill] = {};
    std::size_t lookahead_len_ = 0;

    // The receive buffer: the message being assembled, prefix included.
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t buf_cap_ = 0;  // usable bytes; `spill` more are allocated
    std::size_t buf_len_ = 0;
    std::optional<std::size_t> message_end_;  // 5 + L once the prefix is in

    std::vector<std::uint8_t> scratch_;  // payloads of the other frames
    std::vector<std::uint8_t> out_;      // frames being written

    std::uint32_t connection_counter_ = 0;
    std::uint32_t stream_counter_ = 0;
    FrameLoopStats stats_;
};

}  // namespace orvane
