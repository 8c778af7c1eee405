// What the screenshot client writes: HTTP/2 frames, the header block of the
// streamScreenshot call and the whole opening of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvane::h2 {

inline constexpr std::size_t frame_header_size = 9;

enum FrameType : std::uint8_t {
    data = 0x0,
    headers = 0x1,
    priority = 0x2,
    rst_stream = 0x3,
    settings = 0x4,
    push_promise = 0x5,
    ping = 0x6,
    goaway = 0x7,
    window_update = 0x8,
};

inline constexpr std::uint8_t flag_end_stream = 0x1;
inline constexpr std::uint8_t flag_ack = 0x1;
inline constexpr std::uint8_t flag_end_headers = 0x4;
inline constexpr std::uint8_t flag_padded = 0x8;

inline constexpr std::string_view connection_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// What the client announces in its SETTINGS.
inline constexpr std::uint32_t client_initial_window = 1u << 24;  // 16 MiB per stream
inline constexpr std::uint32_t client_max_frame_size = 1u << 20;  // 1 MiB
// The connection window the client adds at once (64 MiB).
inline constexpr std::uint32_t connection_window_increment = 1u << 26;
// Credit goes back in batches of at least this many bytes.
inline constexpr std::uint32_t credit_batch = 4u * 1024 * 1024;

// The 9-byte header and the payload, appended to out.
void append_frame(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags,
                  std::uint32_t stream_id, std::span<const std::uint8_t> payload);

// Writes the 9-byte header, then the payload when it is not empty.
using Send = std::function<Status(std::span<const std::uint8_t>)>;
Status write_h2_frame(const Send& send, std::uint8_t type, std::uint8_t flags,
                      std::uint32_t stream_id, std::span<const std::uint8_t> payload);

}  // namespace orvane::h2

namespace orvane {

// The gRPC length-prefixed form: flag 0, the length as u32 big-endian, the bytes.
std::vector<std::uint8_t> grpc_message(std::span<const std::uint8_t> protobuf);

// The request's header block (literal fields, no indexing, no Huffman).
std::vector<std::uint8_t> screenshot_header_block(std::uint16_t grpc_port, std::string_view token);

// Everything the client writes before it reads: preface, SETTINGS, the
// connection's WINDOW_UPDATE, HEADERS and the DATA with the ImageFormat.
std::vector<std::uint8_t> screenshot_request(std::uint16_t grpc_port, std::string_view token,
                                             std::uint32_t max_size);

}  // namespace orvane
