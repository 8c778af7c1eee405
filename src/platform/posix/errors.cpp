// Error kinds and texts on POSIX hosts.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

namespace {

ErrorKind kind_of(int code) {
    switch (code) {
        case ENOENT: case ENOTDIR: return ErrorKind::not_found;
        case EEXIST: return ErrorKind::already_exists;
        case EACCES: case EPERM: case EROFS: return ErrorKind::permission_denied;
        // A socket call that runs into its receive or send time-out reports EWOULDBLOCK rather
        // than ETIMEDOUT. No code maps to lock_held here, so a refused lock needs its own check
        // before this mapping.
        case EWOULDBLOCK: return ErrorKind::timed_out;
        case ETIMEDOUT: return ErrorKind::timed_out;
        case ECONNREFUSED: return ErrorKind::connection_refused;
        case EPIPE: case ECONNRESET: case ENOTCONN: return ErrorKind::closed;
        case EINVAL: return ErrorKind::invalid_input;
        default: return ErrorKind::other;
    }
}

}  // namespace

std::string error_text(int code) {
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r returns the text (maybe a static string), not an int.
    const char* text = strerror_r(code, buf, sizeof buf);
    // Code 2, for example, gives "No such file or directory (os error 2)" in the C locale.
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Error error_from_code(int code) { return Error{kind_of(code), code, error_text(code)}; }

// Call this straight after the failing call, since any later system call, even a clean-up close,
// may overwrite errno.
Error last_error() { return error_from_code(errno); }

Error make_error(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

}  // namespace orvane::os
