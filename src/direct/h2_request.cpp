/*
 * Builds the bytes that open a gRPC call over plain HTTP/2, and writes single frames afterwards.
 * The whole opening is gathered in one buffer, so it can be sent without waiting for the server's
 * answer. Both the buffered and the direct path share one header writer, which keeps the frame
 * layout in a single place.
 */
#include "direct/h2_request.hpp"

#include <string>

#include "direct/hpack.hpp"
#include "direct/protobuf_wire.hpp"

namespace orvane::h2 {

namespace {

// p must have room for 9 bytes. The length field holds 24 bits, so a payload over 16777215 bytes
// would be cut silently, and the top bit of stream_id is reserved and must be 0.
void put_frame_header(std::uint8_t* p, std::size_t length, std::uint8_t type, std::uint8_t flags,
                      std::uint32_t stream_id) {
    p[0] = std::uint8_t(length >> 16);
    p[1] = std::uint8_t(length >> 8);
    p[2] = std::uint8_t(length);
    p[3] = type;
    p[4] = flags;
    p[5] = std::uint8_t(stream_id >> 24);
    p[6] = std::uint8_t(stream_id >> 16);
    p[7] = std::uint8_t(stream_id >> 8);
    p[8] = std::uint8_t(stream_id);
}

}  // namespace

void append_frame(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags,
                  std::uint32_t stream_id, std::span<const std::uint8_t> payload) {
    const std::size_t at = out.size();
    out.resize(at + frame_header_size);
    // The pointer is taken after the resize, which may have moved the buffer.
    put_frame_header(out.data() + at, payload.size(), type, flags, stream_id);
    out.insert(out.end(), payload.begin(), payload.end());
}

// Header and payload go out in two sends, so nothing else may write to the connection between
// them. If the header fails, the payload is not tried.
Status write_h2_frame(const Send& send, std::uint8_t type, std::uint8_t flags,
                      std::uint32_t stream_id, std::span<const std::uint8_t> payload) {
    std::uint8_t head[frame_header_size];
    put_frame_header(head, payload.size(), type, flags, stream_id);
    if (auto s = send(head); !s) return s;
    if (!payload.empty()) return send(payload);
    return {};
}

}  // namespace orvane::h2

namespace orvane {

std::vector<std::uint8_t> grpc_message(std::span<const std::uint8_t> protobuf) {
    const auto n = std::uint32_t(protobuf.size());
    // A 300-byte message starts with 0, 0, 0, 1, 44, as 300 is 1 x 256 + 44.
    std::vector<std::uint8_t> m{0, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                std::uint8_t(n)};
    m.insert(m.end(), protobuf.begin(), protobuf.end());
    return m;
}

std::vector<std::uint8_t> screenshot_header_block(std::uint16_t grpc_port, std::string_view token) {
    std::vector<std::uint8_t> block;
    block.reserve(256);
    const std::string authority = "127.0.0.1:" + std::to_string(grpc_port);
    const std::string bearer = "Bearer " + std::string(token);
    // HTTP/2 requires the names starting with ':' to precede the ordinary ones, and all names to
    // be lower case.
    hpack_write_literal(block, ":method", "POST");
    hpack_write_literal(block, ":scheme", "http");
    hpack_write_literal(block, ":path", "/android.emulation.control.EmulatorController/streamScreenshot");
    hpack_write_literal(block, ":authority", authority);
    hpack_write_literal(block, "content-type", "application/grpc");
    hpack_write_literal(block, "te", "trailers");
    hpack_write_literal(block, "authorization", bearer);
    return block;
}

std::vector<std::uint8_t> screenshot_request(std::uint16_t grpc_port, std::string_view token,
                                             std::uint32_t max_size) {
    using namespace h2;
    std::vector<std::uint8_t> out(connection_preface.begin(), connection_preface.end());
    // Two entries of six bytes, a 16-bit identifier and a 32-bit big-endian value: 4 is the
    // initial stream window (1 << 24 gives 01 00 00 00), 5 the largest frame accepted.
    const std::uint8_t settings_payload[12] = {
        0x00, 0x04, std::uint8_t(client_initial_window >> 24), std::uint8_t(client_initial_window >> 16),
        std::uint8_t(client_initial_window >> 8), std::uint8_t(client_initial_window),
        0x00, 0x05, std::uint8_t(client_max_frame_size >> 24), std::uint8_t(client_max_frame_size >> 16),
        std::uint8_t(client_max_frame_size >> 8), std::uint8_t(client_max_frame_size)};
    append_frame(out, settings, 0, 0, settings_payload);
    const std::uint8_t increment[4] = {
        std::uint8_t(connection_window_increment >> 24), std::uint8_t(connection_window_increment >> 16),
        std::uint8_t(connection_window_increment >> 8), std::uint8_t(connection_window_increment)};
    // SETTINGS changes only stream windows; the connection's own starts at 65535 and grows only by
    // WINDOW_UPDATE on stream 0, here to 67174399 bytes.
    append_frame(out, window_update, 0, 0, increment);
    // The block must fit one frame, as END_HEADERS rules out a continuation. END_STREAM waits for
    // the DATA frame, which carries the only request message and closes the client's side.
    append_frame(out, headers, flag_end_headers, 1, screenshot_header_block(grpc_port, token));
    append_frame(out, data, flag_end_stream, 1, grpc_message(image_format_request(max_size)));
    return out;
}

}  // namespace orvane
