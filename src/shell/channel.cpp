/*
 * Passes sends and credit waits to the PageSession under the channel's id; a default-constructed
 * Channel has no page and gets an error instead.
 */
#include "shell/channel.hpp"

namespace orvane::shell {

Status Channel::send(std::vector<std::uint8_t> bytes) const {
    if (!page_) return err("the channel is not bound to a page");
    return page_->push_binary(id_, std::move(bytes));
}

Status Channel::wait_for_credit() const {
    if (!page_) return err("the channel is not bound to a page");
    return page_->wait_for_credit(id_);
}

Status Channel::send(std::span<const std::uint8_t> bytes) const {
    return send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace orvane::shell
