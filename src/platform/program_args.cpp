// The program's arguments on POSIX hosts, where argv is already UTF-8; the
// Windows side reads the UTF-16 command line (win32/errors.cpp).
#include <string>
#include <vector>

#include "platform/os.hpp"

namespace orvane::os {

#ifndef _WIN32
std::vector<std::string> program_args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

}  // namespace orvane::os
