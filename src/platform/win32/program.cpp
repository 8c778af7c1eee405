// The running program on Windows: its arguments (the UTF-16 command line), its
// file and its end.
#include "platform/win32/win32_util.hpp"

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orvane::os {

using win32::narrow;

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

[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no DLL detach notifications, no static destructors, no waiting
    // on other threads.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace orvane::os
