// Vertical swipes drawn on the device through the control socket, started by
// the hot-key actions swipe_prev (-1) and swipe_next (+1).
//
// Here beside the rotation reading (direct/rotation_watch), which picks the
// sideways size while no input size is known.
//
// Threads: start_swipe starts at most one swipe thread in the whole process;
// the thread ends by itself after its ten messages (about 150 ms). A later
// start joins the finished thread; join_swipe_thread joins the last one.
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/shared_state.hpp"

namespace orvane {

inline constexpr const char* swipe_needs_stream_text = "请等 Android 连接后再切换视频。";

// Writes one 32-byte touch message to the control socket under its lock;
// false when no stream runs or the write failed.
bool send_touch_message(Shared& shared, std::span<const std::uint8_t, 32> message);

// Starts a swipe and returns at once: direction above 0 swipes towards the
// next item, anything else towards the previous one. Ok also while another
// swipe is under way (that one swallows the request); swipe_needs_stream_text
// when no control socket is connected.
Status start_swipe(const shell::App& app, std::int8_t direction);

// The swipe thread's body: picks the size, sends down, eight moves 18 ms
// apart and up, then clears the running mark.
void swipe_thread(const shell::App& app, std::int8_t direction);

// Waits for the last swipe thread, if any (quit).
void join_swipe_thread();

}  // namespace orvane
