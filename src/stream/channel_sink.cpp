/*
 * Wraps a channel in a sink that moves each message buffer into send and returns its status.
 */
#include "stream/channel_sink.hpp"

#include <utility>

namespace orvane {

MessageSink channel_sink(shell::Channel channel) {
    return [channel = std::move(channel)](std::vector<std::uint8_t>& message) -> Status {
        return channel.send(std::move(message));
    };
}

}  // namespace orvane
