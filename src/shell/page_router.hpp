// The core side of every page connection: which token opens which window,
// the pages connected per window, their subscriptions, and where calls,
// events and answers go. Transport-neutral: the bridge (and LocalPage in
// tests) feed it messages and take frames off each PageSession.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/app_context.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_session.hpp"

namespace orvane::shell {

// 256 random bits as 64 hex digits.
Result<std::string> make_window_token();

class PageRouter {
public:
    using InvokeSink = std::function<void(std::shared_ptr<PageSession> page, InvokeMessage call)>;
    // A page of the window with this label has shown a frame.
    using PaintedSink = std::function<void(const std::string& label)>;

    PageRouter(const AppContext& context, InvokeSink invoke, PaintedSink painted = {});

    const AppContext& context() const { return context_; }
    void set_channel_limit(std::size_t bytes);

    void add_window(const std::string& label, std::string token);
    // Forgets the token and closes the window's pages.
    void remove_window(const std::string& label);
    std::optional<std::string> token_of(std::string_view label) const;
    // The window the token opens; every window's token is compared in full.
    std::optional<std::string> label_for_token(std::string_view token) const;

    // A page of the window has connected; none when the window is gone.
    std::shared_ptr<PageSession> attach(const std::string& label);
    void detach(const std::shared_ptr<PageSession>& page);
    // A message from the page. An error means the message broke the protocol
    // and the transport should drop the connection.
    Status on_text(const std::shared_ptr<PageSession>& page, std::string_view text);
    Status on_binary(const std::shared_ptr<PageSession>& page, std::span<const std::uint8_t> bytes);

    // The page of the window that was handed this stream ticket (once).
    std::shared_ptr<PageSession> claim_stream(std::string_view label, std::string_view ticket);

    // To the listening pages of one window (label) or of all windows.
    Status emit(std::optional<std::string_view> label, std::string_view event, std::string_view payload_json);

    std::vector<std::shared_ptr<PageSession>> pages_of(std::string_view label) const;
    void close_all();

private:
    Status handle(const std::shared_ptr<PageSession>& page, PageMessage message);

    const AppContext& context_;
    InvokeSink invoke_;
    PaintedSink painted_;
    mutable std::mutex mutex_;
    struct WindowPages {
        std::string token;
        std::vector<std::shared_ptr<PageSession>> pages;
    };
    std::map<std::string, WindowPages, std::less<>> windows_;
    std::uint64_t next_page_id_ = 1;
    std::size_t channel_limit_ = kDefaultChannelLimit;
};

}  // namespace orvane::shell
