/*
 * Picks the direct or the scrcpy pipeline for one display run and carries it from server launch to
 * clean-up on the calling thread. run_display only assembles the services and sinks;
 * run_display_with reads the preferences, looks for the emulator's endpoint, launches the server,
 * starts the page watch and then blocks in the chosen pipeline. While it blocks, Shared holds the
 * published sockets, through which other threads can end the run. Afterwards the watch is joined,
 * the sockets are taken back and the launch is cleaned up, in that order.
 */
#include "display/display.hpp"

#include <utility>

#include "android/adb.hpp"
#include "display/channel_sink.hpp"
#include "display/direct_display.hpp"
#include "display/display_run.hpp"
#include "display/scrcpy_display.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"

namespace orvane {

namespace {

std::optional<shell::PhysicalSize> device_physical_size(const os::Path& sdk_root, std::string_view serial) {
    auto out = run_adb(sdk_root, serial, {"shell", "wm", "size"});
    if (!out) return std::nullopt;
    // An override wins over the panel's own size: with "Physical size: 1080x2400" and "Override
    // size: 720x1600" the result is 720 by 1600. The physical line counts only when no override
    // parses.
    auto size = parse_wm_size(*out, "Override size:");
    if (!size) size = parse_wm_size(*out, "Physical size:");
    if (!size) return std::nullopt;
    return shell::PhysicalSize{size->first, size->second};
}

// Takes the published sockets out of Shared and forgets the input size; the
// control socket is shut down before it is closed, the stream socket only closed.
void clear_published(Shared& shared) {
    // take() empties the slot, so a later request finds no socket here. When nothing was
    // published, this whole function only resets the input size.
    if (auto control = shared.control_socket.take()) {
        (void)control->shutdown();
        control->close();
    }
    if (auto stream = shared.stream_socket.take()) stream->close();
    shared.input_size.set(std::nullopt);
}

}  // namespace

// "emulator-5554" gives 5554. A serial without the prefix, such as that of a USB device, gives
// none, which sends run_display_with to scrcpy.
std::optional<std::uint16_t> emulator_console_port(std::string_view serial) {
    constexpr std::string_view prefix = "emulator-";
    if (!serial.starts_with(prefix)) return std::nullopt;
    auto port = parse_decimal(serial.substr(prefix.size()), 65535);
    if (!port) return std::nullopt;
    return std::uint16_t(*port);
}

DisplayServices default_display_services(const shell::App& app, const shell::Channel& video,
                                         const shell::Channel& audio) {
    DisplayServices s;
    s.server_package = embedded_scrcpy_server();
    s.process_id = os::current_process_id();
    s.find_endpoint = [](std::uint16_t console_port) { return find_emulator_endpoint(console_port); };
    s.announce = [app](std::string_view status) {
        (void)emit_stage_showing_phone(app);
        (void)emit_emulator_status(app, status);
    };
    // Holds its own copies of both channels, because run_display moves the originals into the
    // sinks. Losing either channel counts as losing the page.
    s.page_present = [video, audio] { return video.is_open() && audio.is_open(); };
    return s;
}

Status run_display(const shell::App& app, std::string_view serial, shell::Channel video, shell::Channel audio) {
    // Must come before the moves below: the services copy the channels while they are still
    // intact.
    auto services = default_display_services(app, video, audio);
    return run_display_with(managed_state(app), serial, channel_frame_sink(std::move(video)),
                            channel_sink(std::move(audio)), services);
}

Status run_display_with(Shared& shared, std::string_view serial, FrameSink video, MessageSink audio,
                        const DisplayServices& services) {
    RenderPipeline wanted;
    StreamPreset preset;
    {
        // The lock covers just these two copies and is free again before the slow adb and launch
        // work. A preference changed later does not affect this run.
        auto prefs = shared.prefs.lock();
        wanted = prefs->emulator.render_pipeline;
        preset = prefs->emulator.stream_preset;
    }
    const StreamLimits limits = stream_preset_limits(preset);

    // The direct pipeline needs the emulator's console port and its gRPC
    // endpoint; without either this run falls back to scrcpy.
    std::optional<EmulatorEndpoint> endpoint;
    if (wanted == RenderPipeline::direct) {
        if (auto port = emulator_console_port(serial); port && services.find_endpoint)
            endpoint = services.find_endpoint(*port);
    }
    // From here on, direct implies that endpoint holds a value; the *endpoint further down relies
    // on that.
    const DisplayPipeline pipeline = endpoint ? DisplayPipeline::direct : DisplayPipeline::scrcpy;
    std::optional<shell::PhysicalSize> physical_size;
    // Costs an adb call, so it is made for the direct pipeline alone. A failure leaves the size
    // empty and does not stop the run.
    if (pipeline == DisplayPipeline::direct) physical_size = device_physical_size(shared.sdk_root, serial);

    // Whatever start() got done is undone by the launch on every way out.
    ServerLaunch launch(shared.sdk_root, std::string(serial), server_scid(services.process_id));
    if (auto started =
            launch.start(shared.data_root, services.server_package, pipeline, limits, &shared.quitting_flag);
        !started)
        return started;

    PageWatch page_watch;
    // Started only after the launch succeeded, so the early return above has no watch to stop. The
    // callback refers to shared, which must outlive the watch.
    if (services.page_present) page_watch.start(services.page_present, [&shared] { end_published_stream(shared); });

    Status result;
    if (pipeline == DisplayPipeline::direct) {
        DirectDisplayHooks hooks;
        hooks.announce = [&services] {
            if (services.announce) services.announce(direct_connected_status);
        };
        hooks.read_displays = adb_displays_reader(shared.sdk_root, std::string(serial));
        result = run_direct_with_audio(shared, hooks, launch.port_text(), launch.launcher_exited(), std::move(audio),
                                       *endpoint, limits.max_size, physical_size, std::move(video));
    } else {
        // Only the send half of the video sink is passed on; this pipeline gets no credit wait.
        result = run_scrcpy_stream(
            shared, launch.port_text(), launch.launcher_exited(), std::move(video.send), std::move(audio),
            [&services] {
                if (services.announce) services.announce(scrcpy_connected_status);
            },
            services.timing);
    }

    // The watch is joined before the sockets are cleared, so its callback cannot run during or
    // after the clean-up. A failed result also passes through these steps, and is returned
    // unchanged.
    page_watch.request_stop();
    page_watch.join();
    clear_published(shared);
    launch.clean_up();
    return result;
}

}  // namespace orvane
