/*
 * Wraps the page's channel in callables, so the pipelines can send and wait for credit without
 * knowing the channel type.
 */
#include "display/channel_sink.hpp"

#include <utility>

namespace orvane {

MessageSink channel_sink(shell::Channel channel) {
    return [channel = std::move(channel)](std::vector<std::uint8_t>& message) -> Status {
        return channel.send(std::move(message));
    };
}

FrameSink channel_frame_sink(shell::Channel channel) {
    // Copied before the next line moves channel away; in the other order the credit wait would
    // hold a moved-from channel.
    CreditWait credit = [channel] { return channel.wait_for_credit(); };
    return {channel_sink(std::move(channel)), std::move(credit)};
}

}  // namespace orvane
