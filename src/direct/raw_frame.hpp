// Pictures of the direct pipeline on their way to the page: the RawFrame
// message, the rotation rules, the newest-frame mailbox and its sender.
//
// Who runs what: the stream loop calls FramePublisher::publish for every
// picture; forward_latest_frame runs on its own thread and ends when the
// mailbox is closed (or a send fails); watch_rotation (rotation_watch.hpp) runs
// on a third thread. run_screenshot_stream starts and joins both threads (see
// display/display_run.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/message_sink.hpp"

namespace orvane {

// RawFrame: 0x52, rotation, 0, 0, then W, H, input W, input H (u32 big-endian),
// then W x H x 4 RGBA bytes.
inline constexpr std::uint8_t raw_frame_tag = 0x52;
inline constexpr std::size_t raw_frame_header_size = 20;

struct FrameGeometry {
    std::uint8_t rotation = 0;  // the rotation to send
    std::uint32_t shown_width = 0, shown_height = 0;
    std::uint32_t input_width = 0, input_height = 0;
    friend bool operator==(const FrameGeometry&, const FrameGeometry&) = default;
};

// For a W x H picture at device rotation r (taken modulo 4): a landscape
// picture is never turned by a quarter; the input size is the physical size
// turned to the shown orientation (a square counts as upright), or the shown
// size when there is no physical size.
FrameGeometry frame_geometry(std::uint32_t width, std::uint32_t height, std::uint8_t device_rotation,
                             const std::optional<shell::PhysicalSize>& physical);

std::vector<std::uint8_t> build_raw_frame(std::uint8_t rotation, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t input_width,
                                          std::uint32_t input_height,
                                          std::span<const std::uint8_t> pixels);
// The same into a buffer whose storage is reused.
void build_raw_frame_into(std::vector<std::uint8_t>& out, std::uint8_t rotation, std::uint32_t width,
                          std::uint32_t height, std::uint32_t input_width, std::uint32_t input_height,
                          std::span<const std::uint8_t> pixels);

// One slot with the newest frame not yet sent. A put replaces an unsent frame;
// a frame in the slot is still taken after close. Buffers of replaced and sent
// frames come back as spares for the next frames.
class FrameMailbox {
public:
    // Spares kept for reuse: one frame being built, one in the slot, one being sent.
    static constexpr std::size_t max_spares = 3;

    FrameMailbox();
    void put(std::vector<std::uint8_t> frame);
    void close();
    // Waits for a frame or the close; none when closed and empty.
    std::optional<std::vector<std::uint8_t>> take();

    std::vector<std::uint8_t> spare();
    void give_back(std::vector<std::uint8_t> buffer);

    std::uint64_t replaced() const { return replaced_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::vector<std::uint8_t>> slot_;
    bool closed_ = false;
    std::atomic<std::uint64_t> replaced_{0};

    std::mutex spare_mutex_;
    std::vector<std::vector<std::uint8_t>> spares_;
};

// The last picture published, kept for a re-send at a new rotation.
struct LastFrame {
    std::mutex mutex;
    bool present = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// A flag that also wakes a sleeping watcher.
class StopSignal {
public:
    void set();
    bool is_set() const { return flag_.load(); }
    // Sleeps for the duration or until set; true when set.
    bool sleep_for(std::chrono::milliseconds duration);

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Sets the shared input size (the `input_size` of the application's state).
using InputSizeSink = std::function<void(std::uint32_t width, std::uint32_t height)>;

// What the stream loop, the sender and the rotation watcher share.
struct DirectFrames {
    FrameMailbox mailbox;
    LastFrame last_frame;
    std::atomic<std::uint8_t> current_rotation{0};
    StopSignal watch_stop;
    std::optional<shell::PhysicalSize> physical_size;
    InputSizeSink set_input_size;
};

// publish_frame with what it keeps between pictures: the input size it
// published last.
class FramePublisher {
public:
    explicit FramePublisher(DirectFrames& frames) : frames_(frames) {}
    // The pixels are exactly width x height x 4 bytes.
    void publish(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

    // Tests only: runs right after the rotation is read (wherever publish
    // reads it), so a test can turn the device at exactly that point.
    std::function<void()> on_rotation_read;

private:
    std::uint8_t read_rotation();

    DirectFrames& frames_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> published_input_;
};

// Waits until the page can take one more message; fails once it is gone.
using CreditWait = std::function<Status()>;

// Where the forwarder sends pictures. With a credit wait, the forwarder takes
// a picture only once the page can take it, so the one sent is the newest at
// that moment rather than one held while the page caught up. A plain sink
// (tests, benchmarks) has none: its send may wait by itself.
struct FrameSink {
    MessageSink send;
    CreditWait wait_for_credit;

    template <class F>
        requires std::is_constructible_v<MessageSink, F>
    FrameSink(F sink) : send(std::move(sink)) {}
    FrameSink(MessageSink sink, CreditWait credit) : send(std::move(sink)), wait_for_credit(std::move(credit)) {}
};

// Thread body: sends each frame taken from the mailbox until it is closed and
// empty (Ok), or until a send or a credit wait fails (that error: the page is
// gone). A stop while the page holds the credit back takes effect when credit
// comes or the page goes.
Status forward_latest_frame(FrameMailbox& mailbox, const FrameSink& video);

}  // namespace orvane
