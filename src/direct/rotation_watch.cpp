/*
 * Follows the device's rotation by polling the window dump and re-sends the last picture when it
 * changes. watch_rotation shares current_rotation, last_frame and the mailbox with
 * FramePublisher::publish, and both build frames under last_frame.mutex.
 */
#include "direct/rotation_watch.hpp"

#include "direct/discovery.hpp"
#include "android/adb.hpp"
#include "android/process_helpers.hpp"

namespace orvane {

std::optional<std::uint8_t> parse_rotation(std::string_view dumpsys) {
    const auto lines = lines_from_default_display(dumpsys);
    if (lines.empty()) return std::nullopt;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trim_white_space(lines[i]);
        // Another display's block starts here; its rotation must not be taken for the default
        // display's.
        if (line.starts_with("Display: mDisplayId=")) return std::nullopt;
        if (!line.starts_with("mRotation=")) continue;
        std::string_view rest = trim_white_space(line.substr(10));
        // The value ends at the first ASCII white space: "mRotation=1 x" gives "1". The first
        // mRotation line decides, even when its value is unusable.
        std::size_t end = 0;
        while (end < rest.size() && !(static_cast<unsigned char>(rest[end]) < 0x80 && is_white_space(char32_t(rest[end]))))
            ++end;
        auto value = parse_decimal(rest.substr(0, end), 255);
        if (!value || *value >= 4) return std::nullopt;
        return std::uint8_t(*value);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> rotation_from_output(std::string output) {
    return parse_rotation(output);
}

DisplaysReader adb_displays_reader(os::Path sdk_root, std::string serial) {
    return [sdk_root = std::move(sdk_root), serial = std::move(serial)]() -> std::optional<std::string> {
        auto out = run_adb(sdk_root, serial, {"shell", "dumpsys", "window", "displays"});
        if (!out) return std::nullopt;
        return std::move(*out);
    };
}

void watch_rotation(DirectFrames& frames, const DisplaysReader& read_displays,
                    std::chrono::milliseconds interval) {
    for (;;) {
        // The wait comes first, so a failed read is retried only after a full interval.
        if (frames.watch_stop.is_set() || frames.watch_stop.sleep_for(interval)) return;
        auto output = read_displays();
        if (!output) continue;
        auto rotation = parse_rotation(*output);
        if (!rotation) continue;
        // The new value is stored before the lock is taken. A publish holding the lock has either
        // read it already or leaves its picture in last_frame to be re-sent below.
        if (frames.current_rotation.exchange(*rotation) == *rotation) continue;

        std::lock_guard lock(frames.last_frame.mutex);
        const LastFrame& last = frames.last_frame;
        // Without a picture there is nothing to re-send; the first publish reads the stored
        // rotation.
        if (!last.present) continue;
        const FrameGeometry g = frame_geometry(last.width, last.height, *rotation, frames.physical_size);
        if (frames.set_input_size) frames.set_input_size(g.input_width, g.input_height);
        auto frame = frames.mailbox.spare();
        build_raw_frame_into(frame, g.rotation, last.width, last.height, g.input_width, g.input_height,
                             last.pixels);
        // Still under the lock, so this older picture cannot replace one published later.
        frames.mailbox.put(std::move(frame));
    }
}

}  // namespace orvane
