// The page's channel as a MessageSink: each message is handed over whole (the
// channel's queue takes the buffer, no copy), waiting while the page is behind.
#pragma once

#include "shell/shell.hpp"
#include "stream/message_sink.hpp"

namespace orvane {

MessageSink channel_sink(shell::Channel channel);

}  // namespace orvane
