// One connected page of a window: its event subscriptions and its ordered
// outgoing queue (answers, events, channel data). The transport (the bridge's
// WebSocket, or a LocalPage in tests) takes frames off the queue in order.
//
// Answers and events never wait. Channel data waits while the queue holds more
// than `channel_limit` bytes, so a slow page slows the sender down instead of
// losing data, and fails once the page is gone. Nothing here waits for the
// main thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvane::shell {

struct OutFrame {
    bool binary = false;
    std::string text;                      // text frame (JSON)
    std::array<std::uint8_t, 4> header{};  // binary frame: channel id, little endian
    std::vector<std::uint8_t> payload;     // binary frame: the message
    std::size_t bytes() const { return binary ? header.size() + payload.size() : text.size(); }
};

// About three RawFrames (720 x 1440 RGBA + header).
inline constexpr std::size_t kDefaultChannelLimit = 3 * 4'147'220;
// Answers and events never wait, so a page that stops reading them would
// grow the queue without end: past this many queued text bytes the page is
// dropped (a live page holds a few kilobytes at most).
inline constexpr std::size_t kTextQueueLimit = 16u << 20;

class PageSession {
public:
    PageSession(std::string label, std::uint64_t id, std::size_t channel_limit = kDefaultChannelLimit);
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    const std::string& label() const { return label_; }
    std::uint64_t id() const { return id_; }

    // False (and nothing changes) once the page holds kMaxSubscriptions.
    bool subscribe(std::string_view event);
    void unsubscribe(std::string_view event);
    bool subscribed(std::string_view event) const;

    // Queues a text frame; false once the page is gone. A page whose queued
    // text passes kTextQueueLimit is closed.
    bool push_text(std::string text);
    // Queues one channel message, waiting while the queue is over the limit.
    Status push_binary(std::uint32_t channel, std::vector<std::uint8_t> payload);

    // Transport side: the next frame, if any. Its bytes stay counted until
    // written() is called for it.
    std::optional<OutFrame> pop();
    // Waits up to `timeout` for a frame and counts it written at once.
    std::optional<OutFrame> pop_wait(std::chrono::milliseconds timeout);
    void written(std::size_t bytes);
    // Called (outside the session's lock) after each queued frame, and once
    // more when the session closes.
    void set_wake(std::function<void()> wake);

    // The page is gone: queued frames are dropped, waiting senders fail.
    void close();
    bool closed() const;
    std::size_t queued_bytes() const;

private:
    bool push(OutFrame frame, bool wait_for_room, std::string* error);

    const std::string label_;
    const std::uint64_t id_;
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<OutFrame> queue_;
    std::size_t queued_ = 0;
    std::size_t text_queued_ = 0;  // the text frames' share of queued_
    bool closed_ = false;
    std::set<std::string, std::less<>> subscriptions_;
    std::function<void()> wake_;
};

}  // namespace orvane::shell
