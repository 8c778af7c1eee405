// Helpers shared by the POSIX implementation files.
#pragma once

#include <cerrno>

#include <unistd.h>

#include "platform/os.hpp"

namespace orvane::os {

Error error_from_code(int code);

// Retries a system call interrupted by a signal.
template <class F>
auto retry_eintr(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

inline void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace orvane::os
