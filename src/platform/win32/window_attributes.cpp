#include "platform/win32/window_attributes.hpp"

#include <dwmapi.h>

#include "platform/win32/win32_util.hpp"

namespace orvane::os::win32 {

OsResult<void> set_layered_alpha(HWND window, std::uint8_t alpha) {
    ::SetLastError(0);
    const LONG style = ::GetWindowLongW(window, GWL_EXSTYLE);
    if (style == 0 && ::GetLastError() != 0) return err(last_win32_error());
    const bool layered = (style & WS_EX_LAYERED) != 0;
    // Layering an opaque window would only cost composition.
    if (alpha == 255 && !layered) return {};
    // Its result is not needed: a refused style shows in the alpha call below.
    if (!layered) (void)::SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_LAYERED);
    if (!::SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA)) return err(last_win32_error());
    return {};
}

OsResult<void> set_dwm_attribute(HWND window, DWORD attribute, std::uint32_t value) {
    const DWORD data = value;
    const HRESULT hr = ::DwmSetWindowAttribute(window, attribute, &data, sizeof data);
    if (FAILED(hr)) return err(error_from_code(static_cast<DWORD>(hr)));
    return {};
}

}  // namespace orvane::os::win32
