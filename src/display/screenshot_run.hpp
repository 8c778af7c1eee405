// One run of the emulator's screenshot stream, from the connection to the end
// steps: connect and send the request, start the frame sender and the rotation
// watcher, run the frame loop, then stop and join both threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "direct/discovery.hpp"
#include "direct/raw_frame.hpp"
#include "direct/rotation_watch.hpp"
#include "direct/screenshot_frame_loop.hpp"
#include "direct/screenshot_stream.hpp"
#include "platform/os.hpp"
#include "shell/message_sink.hpp"

namespace orvane {

// What a stream run needs of the rest of the program.
struct ScreenshotStreamHooks {
    // At the first HEADERS, with the gRPC socket: publish handles and announce
    // the stream. false ends the stream with success, an error with its text.
    std::function<Result<bool>(os::Socket& grpc)> first_headers;
    InputSizeSink set_input_size;
    // The device's `dumpsys window displays`; empty: rotation 0 and no watcher.
    DisplaysReader read_displays;
};

// Runs the stream until it ends; the video sink gets one RawFrame per picture
// (newest wins when it is slower than the stream). stats, when given,
// receives the frame loop's counters.
Status run_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size,
                             std::optional<shell::PhysicalSize> physical_size, FrameSink video,
                             ScreenshotStreamHooks hooks, FrameLoopStats* stats = nullptr);

}  // namespace orvane
