#include "display/swipe.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "android/adb.hpp"
#include "direct/rotation_watch.hpp"
#include "scrcpy/control_socket.hpp"
#include "state/app_state.hpp"

namespace orvane {

namespace {

// Set while a swipe is under way; changed only by exchanges.
std::atomic<bool> swipe_running{false};

// The one swipe thread of the process. A new swipe starts only after the
// previous one cleared swipe_running, so joining it then waits at most for
// the last instructions of its body.
struct SwipeWorker {
    std::mutex m;
    std::thread thread;

    void join() {
        std::lock_guard l(m);
        if (thread.joinable()) thread.join();
    }
    ~SwipeWorker() { join(); }
};

SwipeWorker& swipe_worker() {
    static SwipeWorker worker;
    return worker;
}

void put_be(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = std::uint8_t(value);
        value >>= 8;
    }
}

// Nearest whole number, halves away from zero, held to the u32 range.
std::uint32_t swipe_y(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return std::uint32_t(r);
}

InputSize swipe_size(Shared& shared) {
    if (auto size = shared.input_size.get(); size && size->width != 0 && size->height != 0) return *size;
    const DisplayPreset preset = shared.prefs.lock()->emulator.display_preset;
    bool sideways = false;
    {
        auto serial = shared.device_serial.lock();
        if (serial->has_value()) {
            if (auto out = run_adb(shared.sdk_root, **serial, {"shell", "dumpsys", "window", "displays"})) {
                auto rotation = parse_rotation(*out);
                sideways = rotation && (*rotation == 1 || *rotation == 3);
            }
        }
    }
    return swipe_fallback_size(preset, sideways);
}

}  // namespace

InputSize swipe_fallback_size(DisplayPreset preset, bool sideways) {
    InputSize upright;
    switch (preset) {
        case DisplayPreset::compact: upright = {540, 1080}; break;
        case DisplayPreset::balanced: upright = {720, 1440}; break;
        case DisplayPreset::sharp: upright = {1080, 2160}; break;
    }
    return sideways ? InputSize{upright.height, upright.width} : upright;
}

TouchMessage touch_message(std::uint8_t action, std::uint64_t pointer_id, std::uint32_t x, std::uint32_t y,
                           std::uint16_t area_width, std::uint16_t area_height, std::uint16_t pressure) {
    TouchMessage m{};
    m[0] = 2;
    m[1] = action;
    put_be(&m[2], pointer_id, 8);
    put_be(&m[10], x, 4);
    put_be(&m[14], y, 4);
    put_be(&m[18], area_width, 2);
    put_be(&m[20], area_height, 2);
    put_be(&m[22], pressure, 2);
    // action button (24-27) and buttons (28-31) stay 0
    return m;
}

std::array<TouchMessage, 10> swipe_messages(std::uint32_t width, std::uint32_t height, std::int8_t direction) {
    const auto w = std::uint16_t(width);
    const auto h = std::uint16_t(height);
    const std::uint32_t x = w / 2;
    const double f = h == 0 ? 0.0 : double(h) - 1.0;
    const double start = direction > 0 ? 0.8 : 0.2;
    const double end = direction > 0 ? 0.2 : 0.8;
    const double step = end - start;
    constexpr std::uint64_t pointer = 2;
    constexpr std::uint8_t down = 0, up = 1, move = 2;

    std::array<TouchMessage, 10> out;
    out[0] = touch_message(down, pointer, x, swipe_y(start * f), w, h, 0xFFFF);
    for (int i = 1; i <= 8; ++i) {
        const double at = (i * 0.125 * step + start) * f;
        out[std::size_t(i)] = touch_message(move, pointer, x, swipe_y(at), w, h, 0xFFFF);
    }
    out[9] = touch_message(up, pointer, x, swipe_y(end * f), w, h, 0);
    return out;
}

bool send_touch_message(Shared& shared, std::span<const std::uint8_t, 32> message) {
    auto written = write_control_message(shared, message);
    return written && *written == ControlWrite::written;
}

Status start_swipe(const shell::App& app, std::int8_t direction) {
    if (swipe_running.exchange(true)) return {};
    if (!managed_state(app).control_socket.lock()->has_value()) {
        swipe_running.exchange(false);
        return err(swipe_needs_stream_text);
    }
    SwipeWorker& worker = swipe_worker();
    std::lock_guard l(worker.m);
    if (worker.thread.joinable()) worker.thread.join();
    try {
        worker.thread = std::thread([app, direction] { swipe_thread(app, direction); });
    } catch (const std::system_error& e) {
        swipe_running.exchange(false);
        return err(std::string(e.what()));
    }
    return {};
}

void swipe_thread(const shell::App& app, std::int8_t direction, const SwipePause& pause) {
    Shared& shared = managed_state(app);
    const InputSize size = swipe_size(shared);
    const auto messages = swipe_messages(size.width, size.height, direction);
    if (send_touch_message(shared, messages[0])) {
        for (std::size_t i = 1; i <= 8; ++i) {
            if (pause) pause(swipe_move_pause);
            else std::this_thread::sleep_for(swipe_move_pause);
            if (!send_touch_message(shared, messages[i])) break;
        }
        (void)send_touch_message(shared, messages[9]);
    }
    swipe_running.exchange(false);
}

void join_swipe_thread() { swipe_worker().join(); }

}  // namespace orvane
