// The native side of a window's look on Windows: layered-window alpha and the
// DWM corner and border attributes. The window shell's Windows backend calls
// these with its HWND; everything above the shell speaks in its terms.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/os.hpp"

namespace orvane::os::win32 {

// DWMWINDOWATTRIBUTE numbers that older SDK headers (mingw-w64) lack.
inline constexpr DWORD kDwmWindowCornerPreference = 33;
inline constexpr DWORD kDwmBorderColor = 34;

// Sets the layered alpha (255 opaque). A window that was never layered stays
// untouched at 255; any other alpha first adds WS_EX_LAYERED, which is never
// removed again. Fails with the system's error when the alpha is refused.
OsResult<void> set_layered_alpha(HWND window, std::uint8_t alpha);

// DwmSetWindowAttribute with a 4-byte value; fails with the HRESULT's text.
OsResult<void> set_dwm_attribute(HWND window, DWORD attribute, std::uint32_t value);

}  // namespace orvane::os::win32
