// The direct pipeline of the display: pictures from the emulator's screenshot
// stream, sound and input through the scrcpy server's audio and control
// sockets. run_display calls run_direct_with_audio on the session's thread.
//
// Threads (see display/display_run.hpp): run_direct_with_audio starts an
// AudioReader and stops and joins it after the stream; run_direct_stream
// starts forward_latest_frame and watch_rotation and joins both before it
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "direct/discovery.hpp"
#include "direct/raw_frame.hpp"
#include "direct/rotation_watch.hpp"
#include "platform/os.hpp"
#include "scrcpy/server_socket.hpp"
#include "shell/message_sink.hpp"
#include "state/shared_state.hpp"

namespace orvane {

inline constexpr const char* audio_control_connect_failed = "音频与控制通道连接失败，请重试。";
inline constexpr const char* direct_connected_status = "Android 已连接（GPU 直通）";

// What the direct display needs of the application besides Shared.
struct DirectDisplayHooks {
    // `stage` "正在显示手机…" to all windows, then `emulator-status` with
    // direct_connected_status to "settings"; failures are ignored.
    std::function<void()> announce;
    // `adb -s <serial> shell dumpsys window displays` with the SDK root of
    // Shared: the output, or none when adb fails.
    DisplaysReader read_displays;
};

// The screenshot stream with its sockets published in Shared at the first
// HEADERS (unless a restart or reconnect is already asked for, which ends it
// with success). Owns the control socket and closes its handle on return.
Status run_direct_stream(Shared& shared, const DirectDisplayHooks& hooks, const EmulatorEndpoint& endpoint,
                         std::uint32_t max_size, std::optional<shell::PhysicalSize> physical_size, FrameSink video,
                         os::Socket control);

// Connects the server's audio socket (the first, awaited with its byte 0) and
// control socket at "127.0.0.1:<port_text>", forwards audio on a thread of its
// own and runs run_direct_stream; returns its result once the audio reader has
// ended.
Status run_direct_with_audio(Shared& shared, const DirectDisplayHooks& hooks, std::string_view port_text,
                             const LauncherExited& launcher_exited, MessageSink audio,
                             const EmulatorEndpoint& endpoint, std::uint32_t max_size,
                             std::optional<shell::PhysicalSize> physical_size, FrameSink video);

}  // namespace orvane
