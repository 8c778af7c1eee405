// One connected page of a window: its event subscriptions, its ordered
// outgoing frames (answers, events, channel data) and its channels' credit.
// The transport (the bridge's WebSocket and, when the page opened one, its
// data stream; or pop_wait in tests) takes frames off the session in order.
//
// Answers and events never wait. A channel message waits until the page has
// credit for that channel (it grants one per message handled, kChannelWindow
// at most in flight) and while the queue holds more than `channel_limit`
// bytes; it fails once the page is gone. Nothing here waits for the main
// thread.
//
// Order across two transports: once the page has asked for a data stream,
// channel messages go there and text frames stay on the WebSocket. Each
// channel message then carries the number of text frames queued before it and
// each text frame the number of channel messages queued before it ("b"), so
// the page hands them to its handlers in the order they were queued. A stream
// that opens while channel messages are still on their way over the WebSocket
// overtakes them: its messages also carry how many channel messages the
// WebSocket took, and the page holds them until those are handled.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    std::uint32_t channel = 0;             // binary frame: the channel id
    std::uint64_t seq = 0;                 // place among all frames of the page
    std::uint64_t texts_before = 0;        // binary frame: text frames queued before it
    std::uint64_t socket_before = 0;       // data stream: channel messages the WebSocket carried before it
    std::size_t bytes() const { return binary ? header.size() + payload.size() : text.size(); }
};

// Channel messages in flight per channel before the page grants more: enough
// to keep the transport busy while the page handles one, few enough that the
// picture the page gets is never far behind.
inline constexpr unsigned kChannelWindow = 2;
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
    // Queues one channel message, waiting for credit and room.
    Status push_binary(std::uint32_t channel, std::vector<std::uint8_t> payload);
    // Waits until a message of the channel would be queued at once; fails
    // once the page is gone.
    Status wait_for_credit(std::uint32_t channel);
    // The page has handled `count` messages of the channel. Credit beyond
    // what is in flight is ignored, so a page cannot open the window wider.
    void grant(std::uint32_t channel, std::uint32_t count);

    // WebSocket side: the next frame (only text frames while a data stream is
    // attached), if any. Its bytes stay counted until written() is called.
    std::optional<OutFrame> pop();
    // Data stream side: the next channel message, if any.
    std::optional<OutFrame> pop_binary();
    // In-process pages (tests): waits up to `timeout` for the next frame,
    // counts it written and hands its credit back at once, as a page that
    // handles every message instantly.
    std::optional<OutFrame> pop_wait(std::chrono::milliseconds timeout);
    void written(std::size_t bytes);
    // Called (outside the session's lock) after each queued frame for the
    // WebSocket, and once more when the session closes.
    void set_wake(std::function<void()> wake);

    // The page asked for a data stream: from now on text frames carry the
    // count of channel messages before them. The ticket (random, single use)
    // lets the stream request claim this session.
    void offer_stream(std::string ticket);
    bool claim_stream(std::string_view ticket);
    // The data stream is open: channel messages go there, and `wake` is
    // called after each one queued and once when the session closes.
    void attach_stream(std::function<void()> wake);
    bool ordered() const;

    // The page is gone: queued frames are dropped, waiting senders fail.
    void close();
    bool closed() const;
    std::size_t queued_bytes() const;

private:
    bool push(OutFrame frame, bool wait_for_room, std::string* error);
    bool has_room_locked(std::uint32_t channel) const;
    std::string gone_text() const;
    std::optional<OutFrame> take_locked(bool texts_only);

    const std::string label_;
    const std::uint64_t id_;
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<OutFrame> texts_;
    std::deque<OutFrame> binaries_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t texts_pushed_ = 0;
    std::uint64_t binaries_pushed_ = 0;
    std::uint64_t binaries_on_socket_ = 0;  // channel messages pop() handed to the WebSocket
    std::map<std::uint32_t, unsigned> in_flight_;  // channel -> messages without credit back
    std::size_t queued_ = 0;
    std::size_t text_queued_ = 0;  // the text frames' share of queued_
    bool closed_ = false;
    bool ordered_ = false;
    std::string stream_ticket_;
    bool streaming_ = false;
    std::set<std::string, std::less<>> subscriptions_;
    std::function<void()> wake_;
    std::function<void()> stream_wake_;
};

}  // namespace orvane::shell
