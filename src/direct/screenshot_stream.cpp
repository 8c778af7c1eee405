#include "direct/screenshot_stream.hpp"

#include <thread>

#include "direct/h2_request.hpp"

namespace orvane {

Result<os::Socket> open_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size) {
    auto connected = os::Socket::connect("127.0.0.1", endpoint.grpc_port, grpc_connect_timeout);
    if (!connected) return err(connected.error().text);
    os::Socket socket = std::move(*connected);
    if (auto r = socket.set_nodelay(true); !r) return err(r.error().text);
    if (auto r = socket.set_recv_timeout(first_headers_wait); !r) return err(r.error().text);
    if (auto r = socket.set_send_timeout(grpc_send_timeout); !r) return err(r.error().text);
    // The request goes out at once, without waiting for the server's SETTINGS.
    const auto request = screenshot_request(endpoint.grpc_port, endpoint.token, max_size);
    if (auto r = socket.send_all(request); !r) return err(r.error().text);
    return socket;
}

namespace {

// The end steps, on every way out once the threads run.
struct StreamThreads {
    DirectFrames& frames;
    os::Socket& grpc;
    std::thread sender;
    std::thread watcher;

    ~StreamThreads() {
        frames.watch_stop.set();
        (void)grpc.shutdown();
        frames.mailbox.close();
        if (sender.joinable()) sender.join();
        if (watcher.joinable()) watcher.join();
        grpc.close();
    }
};

}  // namespace

Status run_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size,
                             std::optional<shell::PhysicalSize> physical_size, MessageSink video,
                             ScreenshotStreamHooks hooks, FrameLoopStats* stats) {
    auto opened = open_screenshot_stream(endpoint, max_size);
    if (!opened) return err(std::move(opened).error());
    os::Socket grpc = std::move(*opened);

    DirectFrames frames;
    frames.physical_size = physical_size;
    frames.set_input_size = hooks.set_input_size;

    StreamThreads threads{frames, grpc, {}, {}};
    threads.sender = std::thread(forward_latest_frame, std::ref(frames.mailbox), std::move(video));

    std::uint8_t start_rotation = 0;
    if (hooks.read_displays) {
        if (auto out = hooks.read_displays()) start_rotation = rotation_from_output(std::move(*out)).value_or(0);
    }
    frames.current_rotation.store(start_rotation);
    if (hooks.read_displays) {
        threads.watcher = std::thread([&frames, reader = hooks.read_displays] { watch_rotation(frames, reader); });
    }

    FramePublisher publisher(frames);
    ScreenshotFrameLoop loop(
        socket_io(grpc),
        [&]() -> Result<bool> { return hooks.first_headers ? hooks.first_headers(grpc) : Result<bool>(true); },
        [&](const DecodedImage& image) { publisher.publish(image.width, image.height, image.pixels); });
    // The 5 s for the first HEADERS count from here, as one deadline.
    Status result = loop.run(ScreenshotFrameLoop::Clock::now() + first_headers_wait);
    if (stats) *stats = loop.stats();
    return result;
}

}  // namespace orvane
