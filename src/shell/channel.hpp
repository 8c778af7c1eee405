// A binary channel from native code into one page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "shell/page_session.hpp"

namespace orvane::shell {

// Created by the page and passed as a command argument ("__CHANNEL__:<id>").
// Bound to that page: once the page is gone (closed, reloaded) every send
// fails. The page grants credit as it handles messages (kChannelWindow in
// flight per channel), so a slow page holds the sender back instead of
// piling pictures up in the web engine.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<PageSession> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}

    std::uint32_t id() const { return id_; }
    bool is_open() const { return page_ && !page_->closed(); }
    // Sends one message, waiting for the page's credit and while the page's
    // queue is full (never for the main thread); fails once the page is gone.
    Status send(std::vector<std::uint8_t> bytes) const;
    Status send(std::span<const std::uint8_t> bytes) const;
    // Waits until a send would go out at once (the same credit and room, the
    // same failure), so a sender of newest-wins pictures can pick its picture
    // only when the page can take it.
    Status wait_for_credit() const;

private:
    std::shared_ptr<PageSession> page_;
    std::uint32_t id_ = 0;
};

}  // namespace orvane::shell
