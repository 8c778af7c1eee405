#include "display/screenshot_run.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "direct/h2_request.hpp"
#include "display/display_run.hpp"

namespace orvane {

namespace {

// The two threads of a stream and what ends them, on every way out once they
// run: the watcher's signal, then the gRPC connection shut down and the
// mailbox closed, then both joined.
struct StreamThreads {
    DirectFrames& frames;
    os::Socket& grpc;
    RunThread forwarder;
    RunThread watcher;
    // The first refusal of a picture: the page is gone.
    std::mutex mutex;
    std::optional<std::string> page_gone;

    ~StreamThreads() {
        watcher.request_stop();
        (void)grpc.shutdown();
        forwarder.request_stop();
        forwarder.join();
        watcher.join();
        grpc.close();
    }
};

}  // namespace

Status run_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size,
                             std::optional<shell::PhysicalSize> physical_size, FrameSink video,
                             ScreenshotStreamHooks hooks, FrameLoopStats* stats) {
    auto opened = open_screenshot_stream(endpoint, max_size);
    if (!opened) return err(std::move(opened).error().text);
    os::Socket grpc = std::move(*opened);
    // Shut down by the forwarder when the page is gone, so the frame loop
    // stops decoding at once.
    auto grpc_stop = grpc.duplicate();
    if (!grpc_stop) return err(grpc_stop.error().text);
    auto stop_handle = std::make_shared<os::Socket>(std::move(*grpc_stop));

    DirectFrames frames;
    frames.physical_size = physical_size;
    frames.set_input_size = hooks.set_input_size;

    StreamThreads threads{frames, grpc, {}, {}, {}, {}};
    threads.forwarder.start(
        [&frames, video = std::move(video)] {
            Status sent = forward_latest_frame(frames.mailbox, video);
            const bool refused = !sent;
            return ThreadEnd{std::move(sent), refused};
        },
        [&frames] { frames.mailbox.close(); },
        [&threads, stop_handle](const ThreadEnd& end) {
            if (!end.page_gone) return;
            {
                std::lock_guard lock(threads.mutex);
                threads.page_gone = end.status.error();
            }
            (void)stop_handle->shutdown();
        });

    std::uint8_t start_rotation = 0;
    if (hooks.read_displays) {
        if (auto out = hooks.read_displays()) start_rotation = rotation_from_output(std::move(*out)).value_or(0);
    }
    frames.current_rotation.store(start_rotation);
    if (hooks.read_displays) {
        threads.watcher.start(
            [&frames, reader = hooks.read_displays] {
                watch_rotation(frames, reader);
                return ThreadEnd{};
            },
            [&frames] { frames.watch_stop.set(); });
    }

    FramePublisher publisher(frames);
    ScreenshotFrameLoop loop(
        socket_io(grpc),
        [&]() -> Result<bool> { return hooks.first_headers ? hooks.first_headers(grpc) : Result<bool>(true); },
        [&](const DecodedImage& image) { publisher.publish(image.width, image.height, image.pixels); });
    // The 5 s for the first HEADERS count from here, as one deadline.
    Status result = loop.run(ScreenshotFrameLoop::Clock::now() + first_headers_wait);
    if (stats) *stats = loop.stats();
    // A page that went away ended the loop: its error is the run's.
    std::lock_guard lock(threads.mutex);
    if (threads.page_gone) return err(*threads.page_gone);
    return result;
}

}  // namespace orvane
