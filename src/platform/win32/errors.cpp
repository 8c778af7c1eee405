// Error texts, host data, environment and locations on Windows.
#include "platform/win32/win32_util.hpp"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::os {

namespace win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

ErrorKind kind_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME: case ERROR_MOD_NOT_FOUND:
            return ErrorKind::not_found;
        case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS:
            return ErrorKind::already_exists;
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_WRITE_PROTECT: case WSAEACCES:
            return ErrorKind::permission_denied;
        case ERROR_LOCK_VIOLATION:
            return ErrorKind::lock_held;
        case WAIT_TIMEOUT: case ERROR_TIMEOUT: case ERROR_SEM_TIMEOUT: case WSAETIMEDOUT:
            return ErrorKind::timed_out;
        case WSAECONNREFUSED: case ERROR_CONNECTION_REFUSED:
            return ErrorKind::connection_refused;
        case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: case ERROR_PIPE_NOT_CONNECTED: case WSAECONNRESET:
        case WSAECONNABORTED: case WSAESHUTDOWN: case WSAENOTCONN: case ERROR_NETNAME_DELETED:
            return ErrorKind::closed;
        case ERROR_INVALID_PARAMETER: case ERROR_INVALID_NAME: case ERROR_DIRECTORY: case WSAEINVAL:
            return ErrorKind::invalid_input;
        case ERROR_NOT_SUPPORTED: case ERROR_CALL_NOT_IMPLEMENTED:
            return ErrorKind::unsupported;
        default:
            return ErrorKind::other;
    }
}

}  // namespace

std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

std::optional<Path> known_local_app_data() {
    PWSTR raw = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw))) return std::nullopt;
    Path p(raw);
    ::CoTaskMemFree(raw);
    return p;
}

Error error_from_code(DWORD code) { return Error{kind_of(code), static_cast<int>(code), error_text(static_cast<int>(code))}; }

}  // namespace win32

using win32::env_mutex;
using win32::known_local_app_data;
using win32::narrow;
using win32::widen;

std::string error_text(int code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) {
        std::wstring_view w(buf, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'\t'))
            w.remove_suffix(1);
        text = narrow(w);
    }
    if (buf) ::LocalFree(buf);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

Error last_error() { return win32::error_from_code(::GetLastError()); }

Error make_error(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

const Host& host() {
    static const Host h{"windows-x64", ".exe", '\\', true, true, true, "curl", "certutil", "tar"};
    return h;
}

namespace {

Path system_folder() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return Path(L"C:\\Windows\\System32");
    return Path(std::wstring(buf, n));
}

}  // namespace

// Tools come from the System32 folder by absolute path, never through PATH, so
// a program folder or a writable PATH entry cannot supply a look-alike.
std::optional<Path> system_tool(std::string_view name) {
    Path sys = system_folder();
    if (name == "curl" || name == "tar" || name == "certutil" || name == "optionalfeatures" || name == "dism")
        return sys / (widen(name) + L".exe");
    if (name == "powershell") return sys / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    return std::nullopt;
}

std::optional<Path> default_sdk_candidate() {
    auto profile = env_var("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return path_from_utf8(*profile) / L"AppData" / L"Local" / L"Android" / L"Sdk";
}

std::vector<Path> emulator_discovery_dirs() {
    std::vector<Path> dirs;
    if (auto local = env_var("LOCALAPPDATA"); local && !local->empty())
        dirs.push_back(path_from_utf8(*local) / L"Temp" / L"avd" / L"running");
    Path temp = temp_dir() / L"avd" / L"running";
    bool seen = false;
    for (const auto& d : dirs) seen = seen || ::CompareStringOrdinal(d.c_str(), -1, temp.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (!seen) dirs.push_back(temp);
    return dirs;
}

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

OsResult<Path> local_data_dir() {
    if (auto v = env_var("LOCALAPPDATA"); v && !v->empty()) return path_from_utf8(*v);
    if (auto known = known_local_app_data()) return *known;
    return err(make_error(ErrorKind::not_found, "the local application-data folder is unknown (LOCALAPPDATA)"));
}

OsResult<Path> current_exe() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return err(last_error());
        if (n < buf.size()) {
            buf.resize(n);
            return Path(buf);
        }
        if (buf.size() >= 32768) return err(win32::error_from_code(ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

std::optional<Path> short_path_name(const Path& path) {
    std::wstring wide = path.wstring();
    DWORD need = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (need == 0) return std::nullopt;
    std::wstring buf(need, L'\0');
    DWORD got = ::GetShortPathNameW(wide.c_str(), buf.data(), need);
    if (got == 0 || got >= need) return std::nullopt;
    buf.resize(got);
    return Path(buf);
}

Path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return Path(L"C:\\Windows\\Temp");
    std::wstring s(buf, n);
    if (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return Path(s);
}

std::vector<std::string> program_args(int argc, char** argv) {
    (void)argc;
    (void)argv;
    int n = 0;
    LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> out;
    if (!wargv) return out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i]));
    ::LocalFree(wargv);
    return out;
}

[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no DLL detach notifications, no static destructors, no waiting
    // on other threads.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace orvane::os
