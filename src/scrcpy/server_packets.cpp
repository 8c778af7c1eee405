#include "scrcpy/server_packets.hpp"

#include <utility>
#include <vector>

namespace orvane {

namespace {

std::string read_error_text(const os::Error& e) {
    return e.kind == os::ErrorKind::closed ? std::string(os::end_of_stream_text) : e.text;
}

}  // namespace

ServerPacketHeader ServerPacketHeader::parse(std::span<const std::uint8_t, size> b) {
    ServerPacketHeader h;
    for (int i = 0; i < 8; ++i) h.pts_and_flags = (h.pts_and_flags << 8) | b[i];
    h.length = (std::uint32_t(b[8]) << 24) | (std::uint32_t(b[9]) << 16) |
               (std::uint32_t(b[10]) << 8) | std::uint32_t(b[11]);
    return h;
}

std::string forward_packets(os::Socket socket, MessageSink channel) {
    // One buffer per packet, filled by the read and handed over as it is. A
    // sink that copies leaves it with us, and it is reused for the next packet.
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, ServerPacketHeader::size> head{};
    for (;;) {
        if (auto r = socket.recv_exact(head); !r) return read_error_text(r.error());
        const auto header = ServerPacketHeader::parse(head);
        if (header.length > ServerPacketHeader::max_payload) return packet_length_error;

        message.resize(media_message_header_size + header.length);
        std::copy_n(head.begin(), media_message_header_size, message.begin());
        if (header.length > 0) {
            auto r = socket.recv_exact(
                std::span<std::uint8_t>(message.data() + media_message_header_size, header.length));
            if (!r) return read_error_text(r.error());
        }
        if (auto s = channel(message); !s) return std::move(s).error();
    }
}

}  // namespace orvane
