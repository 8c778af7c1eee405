#include "direct/raw_frame.hpp"

#include <cstring>


namespace orvane {

namespace {

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

}  // namespace

FrameGeometry frame_geometry(std::uint32_t width, std::uint32_t height, std::uint8_t device_rotation,
                             const std::optional<shell::PhysicalSize>& physical) {
    const std::uint8_t r = device_rotation & 3;
    FrameGeometry g;
    // With a 1080x2400 picture, r = 1 stays 1 and the shown size becomes 2400x1080. A 2400x1080
    // picture at r = 1 is already wide, so it gets 0 and keeps its size.
    g.rotation = (width > height && (r == 1 || r == 3)) ? 0 : r;
    const bool quarter = g.rotation == 1 || g.rotation == 3;
    g.shown_width = quarter ? height : width;
    g.shown_height = quarter ? width : height;
    if (!physical) {
        g.input_width = g.shown_width;
        g.input_height = g.shown_height;
    } else {
        const auto [pw, ph] = *physical;
        // Shown 2400x1080 on a physical 1080x2400 differs in orientation, so the input size is
        // swapped to 2400x1080.
        const bool same = (g.shown_width > g.shown_height) == (pw > ph);
        g.input_width = same ? pw : ph;
        g.input_height = same ? ph : pw;
    }
    return g;
}

void build_raw_frame_into(std::vector<std::uint8_t>& out, std::uint8_t rotation, std::uint32_t width,
                          std::uint32_t height, std::uint32_t input_width, std::uint32_t input_height,
                          std::span<const std::uint8_t> pixels) {
    // A reused buffer may hold an older frame; all 20 header bytes and the whole pixel area are
    // overwritten below, so nothing of it remains.
    out.resize(raw_frame_header_size + pixels.size());
    std::uint8_t* p = out.data();
    p[0] = raw_frame_tag;
    p[1] = rotation;
    p[2] = 0;
    p[3] = 0;
    put_be32(p + 4, width);
    put_be32(p + 8, height);
    put_be32(p + 12, input_width);
    put_be32(p + 16, input_height);
    // memcpy must not get a null pointer even for zero bytes, and an empty span may have one.
    if (!pixels.empty()) std::memcpy(p + raw_frame_header_size, pixels.data(), pixels.size());
}

std::vector<std::uint8_t> build_raw_frame(std::uint8_t rotation, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t input_width,
                                          std::uint32_t input_height,
                                          std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out;
    out.reserve(raw_frame_header_size + pixels.size());
    build_raw_frame_into(out, rotation, width, height, input_width, input_height, pixels);
    return out;
}

// ---------------------------------------------------------------- mailbox

FrameMailbox::FrameMailbox() { spares_.reserve(max_spares); }

void FrameMailbox::put(std::vector<std::uint8_t> frame) {
    std::optional<std::vector<std::uint8_t>> unsent;
    {
        std::lock_guard lock(mutex_);
        // The old frame is moved out under the lock but recycled after it, so the taker is not
        // kept waiting.
        unsent = std::exchange(slot_, std::move(frame));
    }
    changed_.notify_one();
    if (unsent) {
        replaced_.fetch_add(1, std::memory_order_relaxed);
        give_back(std::move(*unsent));
    }
}

void FrameMailbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // This wakes a single waiter, as put does, so the mailbox relies on one thread calling take.
    changed_.notify_one();
}

std::optional<std::vector<std::uint8_t>> FrameMailbox::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return slot_.has_value() || closed_; });
    // The slot decides, not closed_, so a frame put before the close is still delivered.
    if (!slot_) return std::nullopt;
    // The exchange leaves the slot empty; moving the vector out alone would leave it engaged, and
    // the next take would return an empty frame.
    return std::exchange(slot_, std::nullopt);
}

std::vector<std::uint8_t> FrameMailbox::spare() {
    std::lock_guard lock(spare_mutex_);
    if (spares_.empty()) return {};
    auto buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
}

void FrameMailbox::give_back(std::vector<std::uint8_t> buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(spare_mutex_);
    // With three spares already kept, the buffer is simply freed.
    if (spares_.size() < max_spares) spares_.push_back(std::move(buffer));
}

// ---------------------------------------------------------------- stop signal

void StopSignal::set() {
    {
        // The flag changes under the mutex so that it cannot slip in between a sleeper's check and
        // its wait, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        flag_.store(true);
    }
    cv_.notify_all();
}

bool StopSignal::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate's value is returned, so a spurious wake-up does not end the sleep and a flag
    // set earlier ends it at once.
    return cv_.wait_for(lock, duration, [this] { return flag_.load(); });
}

// ---------------------------------------------------------------- publishing

void FramePublisher::publish(std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> pixels) {
    // The rotation is read, and the frame built and put, while LastFrame is
    // held: a rotation change either is seen here or re-sends this picture
    // afterwards, so a stale rotation never ends up as the newest frame.
    std::lock_guard lock(frames_.last_frame.mutex);
    const std::uint8_t r = read_rotation();
    const FrameGeometry g = frame_geometry(width, height, r, frames_.physical_size);

    const std::pair input{g.input_width, g.input_height};
    if (published_input_ != input) {
        if (frames_.set_input_size) frames_.set_input_size(g.input_width, g.input_height);
        published_input_ = input;
    }

    LastFrame& last = frames_.last_frame;
    last.present = true;
    last.width = width;
    last.height = height;
    last.pixels.assign(pixels.begin(), pixels.end());

    auto frame = frames_.mailbox.spare();
    build_raw_frame_into(frame, g.rotation, width, height, g.input_width, g.input_height, pixels);
    frames_.mailbox.put(std::move(frame));
}

std::uint8_t FramePublisher::read_rotation() {
    const std::uint8_t r = frames_.current_rotation.load() & 3;
    if (on_rotation_read) on_rotation_read();
    return r;
}

Status forward_latest_frame(FrameMailbox& mailbox, const FrameSink& video) {
    for (;;) {
        if (video.wait_for_credit) {
            if (auto credit = video.wait_for_credit(); !credit) return credit;
        }
        auto frame = mailbox.take();
        if (!frame) return {};
        if (auto sent = video.send(*frame); !sent) return sent;
        mailbox.give_back(std::move(*frame));
    }
}

}  // namespace orvane
