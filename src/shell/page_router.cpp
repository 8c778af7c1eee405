#include "shell/page_router.hpp"

#include <array>

#include "platform/os.hpp"

namespace orvane::shell {

// Also makes the stream tickets. 32 random bytes become 64 hex digits, high half first: 0xA7 is
// written "a7". A failing random source gives an error, never a weaker token.
Result<std::string> make_window_token() {
    std::array<std::uint8_t, 32> raw{};
    auto r = os::random_bytes(raw);
    if (!r) return err(r.error().text);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : raw) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

PageRouter::PageRouter(const AppContext& context, InvokeSink invoke, PaintedSink painted)
    : context_(context), invoke_(std::move(invoke)), painted_(std::move(painted)) {}

void PageRouter::set_channel_limit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    channel_limit_ = bytes;
}

void PageRouter::add_window(const std::string& label, std::string token) {
    std::lock_guard lock(mutex_);
    // For a label already present this replaces the token and keeps the attached pages.
    windows_[label].token = std::move(token);
}

void PageRouter::remove_window(const std::string& label) {
    std::vector<std::shared_ptr<PageSession>> pages;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        // The sessions are moved out so that close() runs without the lock; anything it sets off
        // may then call the router again without deadlock.
        pages = std::move(it->second.pages);
        windows_.erase(it);
    }
    for (auto& p : pages) p->close();
}

std::optional<std::string> PageRouter::token_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.token;
}

std::optional<std::string> PageRouter::label_for_token(std::string_view token) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    for (const auto& [label, w] : windows_) {
        // The loop goes on after a match, so its length does not reveal which window matched. An
        // empty token matches no window, even one whose stored token is empty.
        if (tokens_equal(w.token, token) && !token.empty()) found = label;
    }
    return found;
}

// Returns null when the window is unknown, for instance because it was removed while the page was
// connecting. The lock also keeps page ids distinct.
std::shared_ptr<PageSession> PageRouter::attach(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    auto page = std::make_shared<PageSession>(label, next_page_id_++, channel_limit_);
    it->second.pages.push_back(page);
    return page;
}

// The window may already be gone, and the session closed with it; close() is still called, so it
// has to tolerate a repeat.
void PageRouter::detach(const std::shared_ptr<PageSession>& page) {
    if (!page) return;
    {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(page->label()); it != windows_.end()) {
            auto& pages = it->second.pages;
            std::erase(pages, page);
        }
    }
    page->close();
}

Status PageRouter::on_text(const std::shared_ptr<PageSession>& page, std::string_view text) {
    auto message = parse_page_message(text);
    if (!message) return err(message.error());
    return handle(page, std::move(*message));
}

Status PageRouter::on_binary(const std::shared_ptr<PageSession>& page, std::span<const std::uint8_t> bytes) {
    auto message = parse_page_binary(bytes);
    if (!message) return err(message.error());
    return handle(page, std::move(*message));
}

Status PageRouter::handle(const std::shared_ptr<PageSession>& page, PageMessage message) {
    if (auto* call = std::get_if<InvokeMessage>(&message)) {
        invoke_(page, std::move(*call));
    } else if (auto* listen = std::get_if<ListenMessage>(&message)) {
        if (!valid_event_name(listen->event)) {
            page->push_text(listening_frame(listen->id, "invalid event name `" + listen->event + "`"));
        } else if (!page->subscribe(listen->event)) {
            page->push_text(listening_frame(listen->id, "too many event subscriptions"));
        } else {
            page->push_text(listening_frame(listen->id));
        }
    } else if (auto* unlisten = std::get_if<UnlistenMessage>(&message)) {
        page->unsubscribe(unlisten->event);
    } else if (auto* credit = std::get_if<CreditMessage>(&message)) {
        page->grant(credit->channel, credit->count);
    } else if (auto* stream = std::get_if<StreamMessage>(&message)) {
        auto ticket = make_window_token();
        if (!ticket) return err(ticket.error());
        page->offer_stream(*ticket);
        page->push_text(stream_frame(stream->id, *ticket));
    } else if (std::holds_alternative<PaintedMessage>(message)) {
        if (painted_) painted_(page->label());
    }
    return {};
}

// Only sessions of the named window are asked, so a ticket offered to another window's page finds
// nothing here.
std::shared_ptr<PageSession> PageRouter::claim_stream(std::string_view label, std::string_view ticket) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    for (const auto& p : it->second.pages) {
        if (p->claim_stream(ticket)) return p;
    }
    return nullptr;
}

// Without a label the event goes to subscribed pages of every window. Having no subscriber, or an
// unknown label, counts as success.
Status PageRouter::emit(std::optional<std::string_view> label, std::string_view event, std::string_view payload_json) {
    if (!valid_event_name(event)) return err("invalid event name `" + std::string(event) + "`");
    std::vector<std::shared_ptr<PageSession>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [l, w] : windows_) {
            if (label && l != *label) continue;
            for (const auto& p : w.pages) {
                // The shared pointers keep the chosen sessions alive after the lock is released,
                // even if their window is removed meanwhile.
                if (p->subscribed(event)) targets.push_back(p);
            }
        }
    }
    if (targets.empty()) return {};
    std::string frame = event_frame(event, payload_json);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The last target gets the original string: three targets cost two copies and one move.
        targets[i]->push_text(i + 1 == targets.size() ? std::move(frame) : frame);
    }
    return {};
}

// Returns a snapshot; pages attached or detached later do not show in it.
std::vector<std::shared_ptr<PageSession>> PageRouter::pages_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return {};
    return it->second.pages;
}

// Windows and their tokens stay registered, so attach still succeeds for them afterwards.
void PageRouter::close_all() {
    std::vector<std::shared_ptr<PageSession>> pages;
    {
        std::lock_guard lock(mutex_);
        for (auto& [l, w] : windows_) {
            for (auto& p : w.pages) pages.push_back(p);
            w.pages.clear();
        }
    }
    for (auto& p : pages) p->close();
}

}  // namespace orvane::shell
