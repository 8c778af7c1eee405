#include "display/scrcpy_display.hpp"

#include <string>
#include <utility>

#include "display/display_run.hpp"
#include "scrcpy/control_socket.hpp"
#include "scrcpy/server_packets.hpp"

namespace orvane {

Status run_scrcpy_stream(Shared& shared, std::string_view port_text, const LauncherExited& launcher_exited,
                         MessageSink video, MessageSink audio, const std::function<void()>& announce,
                         const ServerConnectTiming& timing) {
    const std::string address = "127.0.0.1:" + std::string(port_text);
    // The server accepts video, audio, control in this order; only the first
    // carries the byte 0.
    ServerConnectTiming waiting = timing;
    waiting.stop = &shared.quitting_flag;  // a server that never listens must not hold up a quit
    auto video_socket = connect_server_socket(address, launcher_exited, video_connect_failed_text, waiting);
    if (!video_socket) return err(std::move(video_socket).error().text);
    auto audio_socket = connect_address(address);
    if (!audio_socket) return err(std::move(audio_socket).error().text);
    (void)audio_socket->set_nodelay(true);
    auto control = connect_address(address);
    if (!control) return err(std::move(control).error().text);
    if (auto r = prepare_control_socket(*control); !r) return err(r.error().text);

    {
        auto state = shared.phone_state.lock();
        if (*state == PhoneState::restart_requested || *state == PhoneState::reconnect_requested) return {};
        auto stream_handle = video_socket->duplicate();
        if (!stream_handle) return err(stream_handle.error().text);
        shared.stream_socket.set(std::move(*stream_handle));
        shared.control_socket.set(std::move(*control));
    }
    if (announce) announce();

    AudioReader reader;
    if (auto started = start_run_audio(reader, shared, std::move(*audio_socket), std::move(audio)); !started)
        return started;

    std::string ended = forward_packets(std::move(*video_socket), std::move(video));
    reader.request_stop();
    reader.join();
    return err(std::move(ended));
}

}  // namespace orvane
