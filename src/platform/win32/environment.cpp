// Environment variables on Windows (the UTF-16 block).
#include "platform/win32/win32_util.hpp"

#include <mutex>
#include <string>

namespace orvane::os {

namespace {

// Reads and writes are serialised, as on the other hosts.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

using win32::narrow;
using win32::widen;

std::optional<std::string> env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    std::wstring wname = widen(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    if (got >= n) return std::nullopt;  // changed underneath; treat as unset
    value.resize(got);
    return narrow(value);
}

void set_env_var(std::string_view name, std::string_view value) {
    std::lock_guard lock(env_mutex());
    ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

void unset_env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    ::SetEnvironmentVariableW(widen(name).c_str(), nullptr);
}

}  // namespace orvane::os
