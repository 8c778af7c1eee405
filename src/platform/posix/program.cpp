// The running program on POSIX hosts: its arguments, its file and its end.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/os.hpp"

namespace orvane::os {

// argv is already UTF-8 here; the Windows side reads the UTF-16 command line.
std::vector<std::string> program_args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

OsResult<Path> current_exe() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return err(last_error());
    return Path(std::string(buf, static_cast<std::size_t>(n)));
}

[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace orvane::os
