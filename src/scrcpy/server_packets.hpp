// The scrcpy server's media sockets on the host side: the packet format of the
// video and audio sockets, and the loop that turns each packet into one message
// on the page's channel (VideoPacket on `video`, AudioPacket on `audio`).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/os.hpp"
#include "shell/message_sink.hpp"

namespace orvane {

// The 12 big-endian bytes in front of every packet on the video and audio
// sockets: time stamp and flags (bit 63 session, bit 62 configuration, bit 61
// key frame, bits 0-60 the time stamp), then the payload length.
struct ServerPacketHeader {
    static constexpr std::size_t size = 12;
    // The longest payload the host accepts.
    static constexpr std::uint32_t max_payload = 16'777'216;

    std::uint64_t pts_and_flags = 0;
    std::uint32_t length = 0;

    static ServerPacketHeader parse(std::span<const std::uint8_t, size> bytes);
};

// VideoPacket and AudioPacket: header bytes 0-7 unchanged, then the payload.
inline constexpr std::size_t media_message_header_size = 8;

inline constexpr const char* packet_length_error = "视频帧长度异常";

// Reads packets from the socket and sends each as one message until a read, a
// length check or a send fails; returns that error's text. The socket is
// closed and the sink released when it returns.
std::string forward_packets(os::Socket socket, MessageSink channel);

}  // namespace orvane
