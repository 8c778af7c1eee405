// Short forms for command bodies: every command answers exactly once, and the
// first argument that fails to read answers the call before the body runs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "shell/args.hpp"
#include "shell/command_call.hpp"

namespace orvane::shell {

inline bool answer_error(CommandCall& call, std::string_view text) {
    call.responder.reject(text);
    return true;
}
inline bool answer_error(CommandCall& call, const ArgError& error) { return answer_error(call, error.text); }
inline bool answer_null(CommandCall& call) {
    call.responder.resolve_null();
    return true;
}

// Whether the call reached a running application; answers the call otherwise.
inline bool require_app(CommandCall& call) {
    if (call.core) return true;
    answer_error(call, "command `" + call.command + "`: the application is not available");
    return false;
}

// The answer of a command whose body is not part of this build yet.
inline std::string not_available_text(std::string_view command) {
    return "command `" + std::string(command) + "` is not available yet";
}
inline bool answer_not_available(CommandCall& call) { return answer_error(call, not_available_text(call.command)); }

// The first failed read of a sequence, if any.
template <class... R>
const ArgError* first_error(const R&... results) {
    const ArgError* found = nullptr;
    ((found = found ? found : (results ? nullptr : &results.error())), ...);
    return found;
}

// Runs the body on the blocking pool; the body answers the call when its work
// ends. A task that cannot start answers through the dropped responder.
template <class Body>
bool spawn_command_task(CommandCall& call, Body body) {
    auto app = call.app();
    (void)app.spawn_blocking([call = std::move(call), body]() mutable { body(call); });
    return true;
}

}  // namespace orvane::shell
