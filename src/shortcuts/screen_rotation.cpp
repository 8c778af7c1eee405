/*
 * Turns a device's screen between portrait and landscape through adb commands. request_rotation
 * only queues the serial and sees that a background worker is running; the worker takes serials in
 * order and calls rotate_screen for each. That reads the window dump, finds the default display's
 * rotation and locks the other orientation, stopping at the first step that fails and reporting it
 * to two windows. The queue lives in the application's state store.
 */
#include "shortcuts/screen_rotation.hpp"

#include <deque>
#include <memory>
#include <mutex>

#include "android/adb.hpp"
#include "android/process_helpers.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {

// One UTF-8 code point at the front of `text` and its length; a byte that
// does not start a valid sequence stands for itself.
std::pair<char32_t, std::size_t> decode_front(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // A stray or cut-off byte counts as length 1, so a caller stepping through the text moves
    // forward.
    if (len == 0 || len > text.size()) return {b0, 1};
    // Example: the bytes E3 80 80 give length 3 and a start value of 0x3; adding six bits twice
    // gives 0xC0 and then 0x3000, a white-space character that a test of single bytes would miss.
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

std::optional<std::string> first_word(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    while (i < t.size()) {
        auto [cp, len] = decode_front(t.substr(i));
        if (is_white_space(cp)) break;
        i += len;
    }
    return std::string(t.substr(0, i));
}

void report(const shell::App& app, std::string_view text) {
    (void)emit_shortcut_error(app, kPhoneLabel, text);
    (void)emit_shortcut_error(app, kSettingsLabel, text);
}

struct RotationQueue {
    std::mutex mutex;
    std::deque<std::string> serials;
    bool worker_running = false;
};

std::shared_ptr<RotationQueue> rotation_queue(const shell::App& app) {
    if (auto q = app.state<RotationQueue>()) return q;
    (void)app.manage<RotationQueue>(std::make_shared<RotationQueue>());
    return app.state<RotationQueue>();
}

void run_rotations(const shell::App& app, const std::shared_ptr<RotationQueue>& queue) {
    for (;;) {
        std::string serial;
        {
            std::lock_guard lock(queue->mutex);
            // The empty check and the flag change share one lock with request_rotation, so a new
            // serial is either seen here or finds the flag false and starts another worker.
            if (queue->serials.empty()) {
                queue->worker_running = false;
                return;
            }
            serial = std::move(queue->serials.front());
            queue->serials.pop_front();
        }
        rotate_screen(app, serial);
    }
}

}  // namespace

std::optional<std::string> find_rotation_word(std::string_view dumpsys) {
    auto lines = lines_from_default_display(dumpsys);
    // Index 0 is passed over, so a heading there does not end the search; a later heading does,
    // which keeps another display's rotation out.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trim_white_space(lines[i]);
        if (line.starts_with("Display: mDisplayId=")) return std::nullopt;
        if (!line.starts_with("mRotation=")) continue;
        // The prefix is 10 characters long, so "mRotation=3 x" gives "3". With nothing after the
        // prefix the search goes on.
        if (auto word = first_word(line.substr(10))) return word;
    }
    return std::nullopt;
}

void rotate_screen(const shell::App& app, const std::string& serial) {
    Shared& shared = managed_state(app);
    // Held from the read to the last command, so two rotations cannot both act on the same old
    // reading.
    std::lock_guard rotation(shared.rotation_lock);
    os::RunLimits limits;
    limits.timeout = kRotationAdbLimit;
    auto adb = [&](std::initializer_list<std::string_view> args) {
        return run_adb(shared.sdk_root, serial, args, limits);
    };
    auto read = adb({"shell", "dumpsys", "window", "displays"});
    if (!read) return report(app, read.error());
    auto word = find_rotation_word(*read);
    if (!word) return report(app, kRotationUnreadableText);
    // A reading of 3 is landscape and leads to lock 0 with "default"; a reading of 0 leads to lock
    // 1 with "enabled".
    const bool landscape = *word == "1" || *word == "3";
    auto lock = adb({"shell", "cmd", "window", "user-rotation", "lock", landscape ? "0" : "1"});
    if (!lock) return report(app, lock.error());
    auto fixed = adb({"shell", "cmd", "window", "fixed-to-user-rotation", landscape ? "default" : "enabled"});
    if (!fixed) return report(app, fixed.error());
}

void request_rotation(const shell::App& app, std::string serial) {
    auto queue = rotation_queue(app);
    {
        std::lock_guard lock(queue->mutex);
        queue->serials.push_back(std::move(serial));
        if (queue->worker_running) return;
        // Set before the worker is spawned, so a request arriving meanwhile does not start a
        // second one.
        queue->worker_running = true;
    }
    if (!app.spawn_blocking([app, queue] { run_rotations(app, queue); })) {
        // Serials that others queued while the flag was set are dropped too; resetting the flag
        // lets the next request try to spawn again.
        std::lock_guard lock(queue->mutex);
        queue->serials.clear();
        queue->worker_running = false;
    }
}

}  // namespace orvane
