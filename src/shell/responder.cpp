/*
 * Sends a call's single answer to its page. Answers go out through send(), which sets answered_
 * before queueing the frame, so a second attempt returns false. Moving a responder passes that
 * duty on, and one destroyed or overwritten while unanswered sends a rejection.
 */
#include "shell/responder.hpp"

#include "shell/page_protocol.hpp"

namespace orvane::shell {

Responder::Responder(std::weak_ptr<PageSession> page, std::uint64_t call_id, std::string command)
    : page_(std::move(page)), call_id_(call_id), command_(std::move(command)), answered_(false) {}

Responder::Responder(Responder&& other) noexcept
    : page_(std::move(other.page_)), call_id_(other.call_id_), command_(std::move(other.command_)),
      answered_(other.answered_) {
    other.answered_ = true;
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // Must run before the members are replaced, or the error would go to the new call.
        if (!answered_) reject("command `" + command_ + "` ended without an answer");
        page_ = std::move(other.page_);
        call_id_ = other.call_id_;
        command_ = std::move(other.command_);
        answered_ = other.answered_;
        other.answered_ = true;
    }
    return *this;
}

Responder::~Responder() {
    if (!answered_) reject("command `" + command_ + "` ended without an answer");
}

bool Responder::send(bool ok, std::string_view value_json) {
    if (answered_) return false;
    answered_ = true;
    // A vanished page is not an error: the answer is dropped and the result is still true.
    if (auto page = page_.lock()) page->push_text(answer_frame(call_id_, ok, value_json));
    return true;
}

bool Responder::resolve(const Json& value) { return send(true, json_text(value)); }

bool Responder::resolve_json(std::string_view json_text_value) {
    if (answered_) return false;
    // The rejection uses up the single answer, so this returns true although the value was
    // refused.
    if (!Json::accept(json_text_value)) {
        return reject("command `" + command_ + "` produced an answer that is not JSON");
    }
    return send(true, json_text_value);
}

bool Responder::resolve_null() { return send(true, "null"); }

bool Responder::reject(std::string_view error_text) { return send(false, json_text(Json(std::string(error_text)))); }

}  // namespace orvane::shell
