// The answer of one command call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/json_type.hpp"
#include "shell/page_session.hpp"

namespace orvane::shell {

// The answer of one command call, used exactly once from any thread. A call
// dropped without an answer is answered with an error, so no page waits
// forever; answers after the first are ignored (and return false).
class Responder {
public:
    Responder() = default;
    Responder(std::weak_ptr<PageSession> page, std::uint64_t call_id, std::string command);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    bool resolve(const Json& value);
    // `json_text` is passed through unchanged (a ready record such as the
    // preferences); text that is not JSON is answered as an error instead.
    bool resolve_json(std::string_view json_text);
    bool resolve_null();
    bool reject(std::string_view error_text);
    bool answered() const { return answered_; }

private:
    bool send(bool ok, std::string_view value_json);
    std::weak_ptr<PageSession> page_;
    std::uint64_t call_id_ = 0;
    std::string command_;
    bool answered_ = true;  // an empty responder has nothing to answer
};

}  // namespace orvane::shell
