// The device's rotation for the direct pipeline: read from `dumpsys window
// displays` once at the start of the stream and then every 300 ms; a change
// re-sends the last picture at once with the new rotation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "direct/raw_frame.hpp"
#include "platform/os.hpp"

namespace orvane {

// The mRotation of the default display's block, 0 to 3, or none.
std::optional<std::uint8_t> parse_rotation(std::string_view dumpsys);
// parse_rotation of an owned text, which is freed.
std::optional<std::uint8_t> rotation_from_output(std::string output);

// Runs `adb -s <serial> shell dumpsys window displays`: its output, or none
// when the command fails.
using DisplaysReader = std::function<std::optional<std::string>()>;
// The reader through the SDK's adb; it keeps its own copy of the SDK root.
DisplaysReader adb_displays_reader(os::Path sdk_root, std::string serial);

inline constexpr std::chrono::milliseconds rotation_poll_interval{300};

// Thread body: polls the rotation until frames.watch_stop is set. A change
// sets the input size and puts the last picture again with the new rotation.
void watch_rotation(DirectFrames& frames, const DisplaysReader& read_displays,
                    std::chrono::milliseconds interval = rotation_poll_interval);

}  // namespace orvane
