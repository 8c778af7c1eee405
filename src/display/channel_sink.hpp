// The page's channel as a MessageSink: each message is handed over whole (the
// channel's queue takes the buffer, no copy), waiting while the page is behind.
#pragma once

#include "direct/raw_frame.hpp"
#include "shell/message_sink.hpp"
#include "shell/shell.hpp"

namespace orvane {

MessageSink channel_sink(shell::Channel channel);

// The page's channel with its credit.
FrameSink channel_frame_sink(shell::Channel channel);

}  // namespace orvane
