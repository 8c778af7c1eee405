/*
 * Queues one page's outgoing frames in two deques, text and binary, numbered from one shared
 * sequence so they can be merged back into order. Senders enter through push(), where channel data
 * blocks on room_ and text does not; transports drain with pop() and pop_binary(), while written()
 * and grant() free room and wake blocked senders. One mutex guards the mutable state, and wake
 * callbacks run after it is released, so they can call back into the session. close() is final and
 * makes later pushes fail.
 */
#include "shell/page_session.hpp"

#include "shell/page_protocol.hpp"

#include <string>

namespace orvane::shell {

PageSession::PageSession(std::string label, std::uint64_t id, std::size_t channel_limit)
    : label_(std::move(label)), id_(id), limit_(channel_limit) {}

bool PageSession::subscribe(std::string_view event) {
    std::lock_guard lock(mutex_);
    if (subscriptions_.find(event) != subscriptions_.end()) return true;
    if (subscriptions_.size() >= kMaxSubscriptions) return false;
    subscriptions_.emplace(event);
    return true;
}

void PageSession::unsubscribe(std::string_view event) {
    std::lock_guard lock(mutex_);
    if (auto it = subscriptions_.find(event); it != subscriptions_.end()) subscriptions_.erase(it);
}

bool PageSession::subscribed(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return subscriptions_.find(event) != subscriptions_.end();
}

bool PageSession::has_room_locked(std::uint32_t channel) const {
    auto it = in_flight_.find(channel);
    unsigned flying = it == in_flight_.end() ? 0 : it->second;
    // The queue is tested before the new frame is added, so the total can end above limit_: with a
    // limit of 100 and 90 bytes queued, a 50-byte frame still enters. A frame larger than limit_
    // therefore gets through instead of blocking forever.
    return flying < kChannelWindow && queued_ <= limit_;
}

std::string PageSession::gone_text() const { return "the page of window `" + label_ + "` is gone"; }

bool PageSession::push(OutFrame frame, bool wait_for_room, std::string* error) {
    std::function<void()> wake;
    bool overflow = false;
    {
        std::unique_lock lock(mutex_);
        if (wait_for_room) {
            room_.wait(lock, [&] { return closed_ || has_room_locked(frame.channel); });
        }
        if (closed_) {
            if (error) *error = gone_text();
            return false;
        }
        // A total exactly equal to the limit still passes. The flag defers close() until the lock
        // is released, since close() takes the same non-recursive mutex.
        if (!frame.binary && text_queued_ + frame.bytes() > kTextQueueLimit) {
            overflow = true;
        } else {
            frame.seq = next_seq_++;
            if (frame.binary) {
                frame.texts_before = texts_pushed_;
                ++binaries_pushed_;
                // Credit is taken at queueing, not at sending, so messages still waiting in
                // binaries_ count against the channel window.
                ++in_flight_[frame.channel];
                queued_ += frame.bytes();
                binaries_.push_back(std::move(frame));
                wake = streaming_ ? stream_wake_ : wake_;
            } else {
                // After three channel messages, {"a":1} becomes {"b":3,"a":1}. An empty object is
                // left alone, since the inserted comma would make it invalid JSON. This precedes
                // the byte counting so the totals match the frame later taken.
                if (ordered_ && frame.text.size() > 2 && frame.text.front() == '{') {
                    frame.text.insert(1, "\"b\":" + std::to_string(binaries_pushed_) + ",");
                }
                ++texts_pushed_;
                queued_ += frame.bytes();
                text_queued_ += frame.bytes();
                texts_.push_back(std::move(frame));
                wake = wake_;
            }
        }
    }
    if (overflow) {
        close();
        if (error) *error = "the page of window `" + label_ + "` does not read its messages";
        return false;
    }
    ready_.notify_one();
    if (wake) wake();
    return true;
}

bool PageSession::push_text(std::string text) {
    OutFrame f;
    f.text = std::move(text);
    return push(std::move(f), false, nullptr);
}

Status PageSession::push_binary(std::uint32_t channel, std::vector<std::uint8_t> payload) {
    OutFrame f;
    f.binary = true;
    f.channel = channel;
    for (int i = 0; i < 4; ++i) f.header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(channel >> (8 * i));
    f.payload = std::move(payload);
    std::string error;
    if (!push(std::move(f), true, &error)) return err(std::move(error));
    return {};
}

// Reserves nothing: another sender may take the slot before the caller pushes, so push_binary()
// still waits for itself.
Status PageSession::wait_for_credit(std::uint32_t channel) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || has_room_locked(channel); });
    if (closed_) return err(gone_text());
    return {};
}

void PageSession::grant(std::uint32_t channel, std::uint32_t count) {
    {
        std::lock_guard lock(mutex_);
        auto it = in_flight_.find(channel);
        if (it == in_flight_.end()) return;
        // Clamps at zero: with 2 in flight, a count of 5 removes the entry, where plain
        // subtraction would wrap the unsigned value and block the channel.
        if (count >= it->second) in_flight_.erase(it);
        else it->second -= count;
    }
    room_.notify_all();
}

// The caller holds mutex_. Unless texts_only is set, the lower seq wins: with texts 4 and 6 and
// binary 5, successive calls give 4, 5, 6. Only the text share is reduced here; queued_ waits for
// written().
std::optional<OutFrame> PageSession::take_locked(bool texts_only) {
    std::deque<OutFrame>* from = nullptr;
    if (texts_only || binaries_.empty()) from = &texts_;
    else if (texts_.empty() || binaries_.front().seq < texts_.front().seq) from = &binaries_;
    else from = &texts_;
    if (from->empty()) return std::nullopt;
    OutFrame f = std::move(from->front());
    from->pop_front();
    if (!f.binary) text_queued_ -= f.bytes();
    return f;
}

std::optional<OutFrame> PageSession::pop() {
    std::lock_guard lock(mutex_);
    auto f = take_locked(streaming_);
    if (f && f->binary) ++binaries_on_socket_;
    return f;
}

std::optional<OutFrame> PageSession::pop_binary() {
    std::lock_guard lock(mutex_);
    if (binaries_.empty()) return std::nullopt;
    OutFrame f = std::move(binaries_.front());
    binaries_.pop_front();
    // Final by now: once the stream is attached, pop() takes text frames only.
    f.socket_before = binaries_on_socket_;
    return f;
}

std::optional<OutFrame> PageSession::pop_wait(std::chrono::milliseconds timeout) {
    std::optional<OutFrame> f;
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return closed_ || !texts_.empty() || !binaries_.empty(); })) {
            return std::nullopt;
        }
        f = take_locked(false);
        if (!f) return std::nullopt;
    }
    // Both calls lock mutex_ themselves, so they must stay outside the block above.
    written(f->bytes());
    if (f->binary) grant(f->channel, 1);
    return f;
}

void PageSession::written(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // close() resets queued_ while a transport may still hold a taken frame; its late report
        // must not wrap the counter.
        queued_ = bytes > queued_ ? 0 : queued_ - bytes;
    }
    room_.notify_all();
}

void PageSession::offer_stream(std::string ticket) {
    std::lock_guard lock(mutex_);
    ordered_ = true;
    if (!streaming_) stream_ticket_ = std::move(ticket);
}

bool PageSession::claim_stream(std::string_view ticket) {
    std::lock_guard lock(mutex_);
    if (closed_ || streaming_ || stream_ticket_.empty() || !tokens_equal(stream_ticket_, ticket)) return false;
    stream_ticket_.clear();
    return true;
}

void PageSession::attach_stream(std::function<void()> wake) {
    bool any = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        streaming_ = true;
        stream_wake_ = wake;
        // Messages queued before this point signalled only the WebSocket's wake, so the stream
        // needs one call for the backlog.
        any = !binaries_.empty();
    }
    if (any && wake) wake();
}

bool PageSession::ordered() const {
    std::lock_guard lock(mutex_);
    return ordered_;
}

void PageSession::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void PageSession::close() {
    std::function<void()> wake;
    std::function<void()> stream_wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        queued_ = 0;
        text_queued_ = 0;
        subscriptions_.clear();
        texts_.clear();
        binaries_.clear();
        in_flight_.clear();
        // Moved out under the lock so that close() calls each callback once and the session lets
        // go of what it captured.
        wake = std::move(wake_);
        wake_ = nullptr;
        stream_wake = std::move(stream_wake_);
        stream_wake_ = nullptr;
    }
    room_.notify_all();
    ready_.notify_all();
    // The transports learn that the page is to be dropped.
    if (wake) wake();
    if (stream_wake) stream_wake();
}

bool PageSession::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t PageSession::queued_bytes() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

}  // namespace orvane::shell
