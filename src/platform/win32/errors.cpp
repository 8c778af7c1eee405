// Error kinds and texts on Windows (Win32 and Winsock codes).
#include "platform/win32/win32_util.hpp"

#include <string>

namespace orvane::os {

namespace win32 {

namespace {

// Sorts Win32 and Winsock codes into the portable kinds; a code not listed becomes other.
// ERROR_HOTKEY_ALREADY_REGISTERED is one of those, so register_hotkey sets the kind itself after
// calling error_from_code.
ErrorKind kind_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME: case ERROR_MOD_NOT_FOUND:
            return ErrorKind::not_found;
        case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS:
            return ErrorKind::already_exists;
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_WRITE_PROTECT: case WSAEACCES:
            return ErrorKind::permission_denied;
        // Kept apart from ERROR_SHARING_VIOLATION above: this one means a byte range is locked,
        // which LockFile::try_lock reports as lock_held, while a sharing violation means the open
        // itself was refused.
        case ERROR_LOCK_VIOLATION:
            return ErrorKind::lock_held;
        case WAIT_TIMEOUT: case ERROR_TIMEOUT: case ERROR_SEM_TIMEOUT: case WSAETIMEDOUT:
            return ErrorKind::timed_out;
        case WSAECONNREFUSED: case ERROR_CONNECTION_REFUSED:
            return ErrorKind::connection_refused;
        // Pipe and socket codes for a vanished peer share one kind, so callers need a single test
        // for both transports.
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

Error error_from_code(DWORD code) { return Error{kind_of(code), static_cast<int>(code), error_text(static_cast<int>(code))}; }

}  // namespace win32

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in buf,
// which is why the address of buf is passed under a cast. IGNORE_INSERTS is needed because system
// messages can hold placeholders such as %1 and no arguments are given.
std::string error_text(int code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) {
        std::wstring_view w(buf, n);
        // System messages end in a line break, which would split the result: code 5 gives "Access
        // is denied." plus CR LF, and becomes "Access is denied. (os error 5)".
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'\t'))
            w.remove_suffix(1);
        text = win32::narrow(w);
    }
    if (buf) ::LocalFree(buf);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

// Call it straight after the failing call, since another API call in between may replace the
// thread's last error.
Error last_error() { return win32::error_from_code(::GetLastError()); }

// Code 0 marks an error that carries no system code.
Error make_error(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

}  // namespace orvane::os
