// The emulator's screenshot stream opened: the connection to its gRPC port
// and the request written. The run that reads it (threads and all) is the
// display's: display/screenshot_run.hpp.
#pragma once

#include <chrono>
#include <cstdint>

#include "direct/discovery.hpp"
#include "platform/os.hpp"

namespace orvane {

inline constexpr std::chrono::milliseconds grpc_connect_timeout{3'000};
inline constexpr std::chrono::milliseconds first_headers_wait{5'000};
// Our sends are tiny (acks, credit); a peer that stops reading for this long
// is gone, and must not hold the stream's thread in a send.
inline constexpr std::chrono::milliseconds grpc_send_timeout{5'000};

// Connects to 127.0.0.1 at the endpoint's port (3 s), turns TCP_NODELAY on,
// sets a 5 s receive time-out and writes the screenshot request. Fails with
// the system's error as it is: an emulator not listening (yet) is
// connection_refused, one that does not answer timed_out.
os::OsResult<os::Socket> open_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size);

}  // namespace orvane
