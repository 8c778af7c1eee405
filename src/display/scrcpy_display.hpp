// The scrcpy pipeline of the display once the server runs: its three
// sockets, their publication in Shared, the announcement, and the packets
// until the stream ends.
#pragma once

#include <functional>
#include <string_view>

#include "platform/result.hpp"
#include "scrcpy/server_socket.hpp"
#include "shell/message_sink.hpp"
#include "state/shared_state.hpp"

namespace orvane {

inline constexpr const char* video_connect_failed_text = "手机画面连接失败，请重试。";
inline constexpr const char* scrcpy_connected_status = "Android 已连接（H.264 低延迟）";

// Connects video (awaited with its byte 0), audio and control at
// "127.0.0.1:<port_text>"; publishes the video socket's duplicate in
// stream_socket and the control socket in control_socket under phone_state,
// unless a restart or reconnect is asked for (then Ok at once, nothing
// published); announces once phone_state is free; forwards audio on an
// AudioReader and video on this thread until the video forwarding fails,
// whose text is the result. Every socket of its own is closed and the
// reader joined when it returns; the published handles stay for the caller's
// clean-up. A page that refuses an audio packet ends the run.
Status run_scrcpy_stream(Shared& shared, std::string_view port_text, const LauncherExited& launcher_exited,
                         MessageSink video, MessageSink audio, const std::function<void()>& announce,
                         const ServerConnectTiming& timing = {});

}  // namespace orvane
