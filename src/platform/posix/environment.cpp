// Environment variables on POSIX hosts.
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/os.hpp"

namespace orvane::os {

namespace {

// Environment reads and writes are serialised: getenv is not safe against a
// concurrent setenv.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env_var(std::string_view name, std::string_view value) {
    std::lock_guard lock(env_mutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    ::unsetenv(std::string(name).c_str());
}

}  // namespace orvane::os
