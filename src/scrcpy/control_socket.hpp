// Writing ControlMessage bytes to the scrcpy server's control socket, which
// the display publishes in Shared::control_socket while a stream runs. Every
// writer (the `input` command on the main thread, the swipe thread) writes one
// whole message under that lock, so messages never interleave on the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "state/shared_state.hpp"

namespace orvane {

// A server that stops reading makes a write fail after this long instead of
// holding the caller (the main thread for `input`).
inline constexpr std::chrono::milliseconds control_send_timeout{2'000};

inline constexpr const char* invalid_input_text = "无效输入";

// The three forms the host passes on: 14 bytes of type 0 (key), 21 bytes of
// type 3 (scroll), 32 bytes of type 2 (touch). Nothing else is looked at.
bool is_accepted_control_message(std::span<const std::uint8_t> message);

// TCP_NODELAY and the send time-out, set once on a new control socket (its
// duplicates share both).
os::OsResult<void> prepare_control_socket(os::Socket& control);

enum class ControlWrite { written, no_stream };

// Writes the whole message to the published control socket under its lock.
// no_stream when none is published (the message is dropped). A failed write
// leaves the socket published; after a send time-out part of a message may
// have gone out, so the socket is shut down as well: the server sees the
// control stream end instead of a cut message, and later writes fail at once.
Result<ControlWrite> write_control_message(Shared& shared, std::span<const std::uint8_t> message);

}  // namespace orvane
