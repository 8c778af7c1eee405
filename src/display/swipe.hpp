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

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/emulator_prefs.hpp"
#include "state/shared_state.hpp"

namespace orvane {

inline constexpr const char* swipe_needs_stream_text = "请等 Android 连接后再切换视频。";

// ---------------------------------------------------------------- the gesture

// The size the swipe spans while no input size is known, by display preset.
InputSize swipe_fallback_size(DisplayPreset preset, bool sideways);

// One TYPE_INJECT_TOUCH_EVENT: pointer id, x, y, area, pressure; action
// button and buttons 0.
using TouchMessage = std::array<std::uint8_t, 32>;
TouchMessage touch_message(std::uint8_t action, std::uint64_t pointer_id, std::uint32_t x, std::uint32_t y,
                           std::uint16_t area_width, std::uint16_t area_height, std::uint16_t pressure);

// The ten messages of a swipe over W x H in the direction: down, eight moves,
// up (pointer 2, x = W / 2; y from 80 % to 20 % of H - 1 for +1, the reverse
// otherwise). W and H count by their low 16 bits.
std::array<TouchMessage, 10> swipe_messages(std::uint32_t width, std::uint32_t height, std::int8_t direction);

inline constexpr std::chrono::milliseconds swipe_move_pause{18};

// ---------------------------------------------------------------- sending

// Writes one 32-byte touch message to the control socket under its lock;
// false when no stream runs or the write failed.
bool send_touch_message(Shared& shared, std::span<const std::uint8_t, 32> message);

// Starts a swipe and returns at once: direction above 0 swipes towards the
// next item, anything else towards the previous one. Ok also while another
// swipe is under way (that one swallows the request); swipe_needs_stream_text
// when no control socket is connected.
Status start_swipe(const shell::App& app, std::int8_t direction);

// How the swipe thread waits between its moves; a real sleep unless a test
// records the pauses.
using SwipePause = std::function<void(std::chrono::milliseconds)>;

// The swipe thread's body: picks the size, sends down, eight moves 18 ms
// apart and up, then clears the running mark.
void swipe_thread(const shell::App& app, std::int8_t direction, const SwipePause& pause = {});

// Waits for the last swipe thread, if any (quit).
void join_swipe_thread();

}  // namespace orvane
