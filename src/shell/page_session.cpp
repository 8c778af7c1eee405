#include "shell/page_session.hpp"

#include "shell/page_protocol.hpp"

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

bool PageSession::push(OutFrame frame, bool wait_for_room, std::string* error) {
    std::function<void()> wake;
    bool overflow = false;
    {
        std::unique_lock lock(mutex_);
        if (wait_for_room) room_.wait(lock, [&] { return closed_ || queued_ <= limit_; });
        if (closed_) {
            if (error) *error = "the page of window `" + label_ + "` is gone";
            return false;
        }
        if (!frame.binary && text_queued_ + frame.bytes() > kTextQueueLimit) {
            overflow = true;
        } else {
            queued_ += frame.bytes();
            if (!frame.binary) text_queued_ += frame.bytes();
            queue_.push_back(std::move(frame));
            wake = wake_;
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
    for (int i = 0; i < 4; ++i) f.header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(channel >> (8 * i));
    f.payload = std::move(payload);
    std::string error;
    if (!push(std::move(f), true, &error)) return err(std::move(error));
    return {};
}

std::optional<OutFrame> PageSession::pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    OutFrame f = std::move(queue_.front());
    queue_.pop_front();
    if (!f.binary) text_queued_ -= f.bytes();
    return f;
}

std::optional<OutFrame> PageSession::pop_wait(std::chrono::milliseconds timeout) {
    std::optional<OutFrame> f;
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) return std::nullopt;
        if (queue_.empty()) return std::nullopt;
        f = std::move(queue_.front());
        queue_.pop_front();
        if (!f->binary) text_queued_ -= f->bytes();
    }
    written(f->bytes());
    return f;
}

void PageSession::written(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        queued_ = bytes > queued_ ? 0 : queued_ - bytes;
    }
    room_.notify_all();
}

void PageSession::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void PageSession::close() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        queue_.clear();
        queued_ = 0;
        text_queued_ = 0;
        subscriptions_.clear();
        wake = std::move(wake_);
        wake_ = nullptr;
    }
    room_.notify_all();
    ready_.notify_all();
    // The transport learns that the page is to be dropped.
    if (wake) wake();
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
