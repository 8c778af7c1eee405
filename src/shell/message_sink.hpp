// The page's binary channel as the display sees it. The display binds the real
// channel (which waits while the page is behind and fails once the page is
// gone) to this, and tests and benchmarks bind their own recorders.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/result.hpp"

namespace orvane {

// Sends one whole message. The sink may take the buffer (move from it); a
// buffer it leaves in place is reused by the sender for a later message, so a
// sink that copies the bytes out costs the sender no allocation.
using MessageSink = std::function<Status(std::vector<std::uint8_t>& message)>;

}  // namespace orvane
