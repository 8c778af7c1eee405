#include "display/direct_display.hpp"

#include <string>

#include "display/display_run.hpp"
#include "display/screenshot_run.hpp"
#include "scrcpy/control_socket.hpp"
#include "scrcpy/server_packets.hpp"

namespace orvane {

Status run_direct_stream(Shared& shared, const DirectDisplayHooks& hooks, const EmulatorEndpoint& endpoint,
                         std::uint32_t max_size, std::optional<shell::PhysicalSize> physical_size, FrameSink video,
                         os::Socket control) {
    ScreenshotStreamHooks stream;
    stream.first_headers = [&](os::Socket& grpc) -> Result<bool> {
        {
            // phone_state is held across both publications, so a restart or
            // reconnect request either is seen here or finds the published
            // socket and shuts it down.
            auto state = shared.phone_state.lock();
            if (*state == PhoneState::restart_requested || *state == PhoneState::reconnect_requested)
                return false;
            auto grpc_handle = grpc.duplicate();
            if (!grpc_handle) return err(grpc_handle.error().text);
            shared.stream_socket.set(std::move(*grpc_handle));
            auto control_handle = control.duplicate();
            if (!control_handle) return err(control_handle.error().text);
            shared.control_socket.set(std::move(*control_handle));
        }
        // Announced once phone_state is free again: emitting takes no lock of
        // Shared, but nothing that can wait belongs under it.
        if (hooks.announce) hooks.announce();
        return true;
    };
    stream.set_input_size = [&shared](std::uint32_t w, std::uint32_t h) {
        shared.input_size.set(InputSize{w, h});
    };
    stream.read_displays = hooks.read_displays;
    Status result = run_screenshot_stream(endpoint, max_size, physical_size, std::move(video), std::move(stream));
    control.close();
    return result;
}

Status run_direct_with_audio(Shared& shared, const DirectDisplayHooks& hooks, std::string_view port_text,
                             const LauncherExited& launcher_exited, MessageSink audio,
                             const EmulatorEndpoint& endpoint, std::uint32_t max_size,
                             std::optional<shell::PhysicalSize> physical_size, FrameSink video) {
    const std::string address = "127.0.0.1:" + std::string(port_text);
    // With video off, the server's first socket is the audio socket.
    ServerConnectTiming waiting;
    waiting.stop = &shared.quitting_flag;  // a server that never listens must not hold up a quit
    auto audio_socket = connect_server_socket(address, launcher_exited, audio_control_connect_failed, waiting);
    if (!audio_socket) return err(std::move(audio_socket).error().text);
    auto control = connect_address(address);
    if (!control) return err(std::move(control).error().text);
    if (auto r = prepare_control_socket(*control); !r) return err(r.error().text);

    AudioReader reader;
    if (auto started = start_run_audio(reader, shared, std::move(*audio_socket), std::move(audio)); !started)
        return started;

    Status result = run_direct_stream(shared, hooks, endpoint, max_size, physical_size, std::move(video),
                                      std::move(*control));
    reader.request_stop();
    reader.join();
    return result;
}

}  // namespace orvane
