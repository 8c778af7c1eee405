// Helpers shared by the Win32 implementation files (UTF-8 <-> UTF-16, errors).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace orvane::os::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// An Error for a Win32 or Winsock error code, with its kind and system text.
Error error_from_code(DWORD code);
// An Error from GetLastError().
inline Error last_win32_error() { return error_from_code(::GetLastError()); }

inline HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
inline std::intptr_t from_handle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

}  // namespace orvane::os::win32
