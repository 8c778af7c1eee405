// The layered alpha and the DWM attributes on a real Win32 window, read back
// from the window itself (runs under wine in the Windows suite). The alphas
// are the ones the desktop's opacity planner gives.
#include <windows.h>

#include <gtest/gtest.h>

#include "desktop/window_style.hpp"
#include "platform/win32/window_attributes.hpp"

using namespace orvane;
namespace win32 = orvane::os::win32;

namespace {

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvaneAttributesTest";
        RegisterClassW(&wc);  // a second registration fails harmlessly
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"phone", WS_POPUP, 10, 10, 342, 672, nullptr, nullptr,
                               wc.hInstance, nullptr);
        ASSERT_NE(hwnd, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (hwnd) DestroyWindow(hwnd);
    }
    bool layered() const { return (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }
    // The alpha the window holds, none when it has no layered attributes.
    std::optional<int> alpha() const {
        BYTE a = 0;
        DWORD flags = 0;
        COLORREF key = 0;
        if (!GetLayeredWindowAttributes(hwnd, &key, &a, &flags)) return std::nullopt;
        if (!(flags & LWA_ALPHA)) return std::nullopt;
        return a;
    }
    // What set_window_opacity asks of the window, step by step.
    void apply(std::uint8_t percent, bool force) {
        for (std::uint8_t a : opacity_alpha_steps(percent, force)) ASSERT_TRUE(win32::set_layered_alpha(hwnd, a));
    }
    HWND hwnd = nullptr;
};

TEST_F(Win32Window, OpaqueWindowThatWasNeverTranslucentIsLeftAlone) {
    apply(100, true);
    EXPECT_FALSE(layered());
    EXPECT_EQ(alpha(), std::nullopt);
}

TEST_F(Win32Window, TranslucencyLayersTheWindowForGood) {
    const std::pair<std::uint8_t, int> steps[] = {{60, 153}, {80, 204}, {50, 128}, {0, 0}, {100, 255}, {1, 3}};
    for (auto [percent, expected] : steps) {
        apply(percent, false);
        EXPECT_TRUE(layered()) << int(percent);
        EXPECT_EQ(alpha(), expected) << int(percent);
    }
}

TEST_F(Win32Window, ForcedChangeEndsAtTheAlphaOfThePercent) {
    const std::pair<std::uint8_t, int> cases[] = {{99, 252}, {0, 0}, {80, 204}};
    for (auto [percent, expected] : cases) {
        apply(percent, true);
        EXPECT_EQ(alpha(), expected) << int(percent);
    }
}

TEST_F(Win32Window, RefusedAlphaIsAnError) {
    HWND gone = hwnd;
    DestroyWindow(hwnd);
    hwnd = nullptr;
    auto result = win32::set_layered_alpha(gone, 128);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("os error"), std::string::npos) << result.error().text;
}

TEST_F(Win32Window, CornerAndBorderAttributesByNumber) {
    EXPECT_EQ(win32::kDwmWindowCornerPreference, 33u);
    EXPECT_EQ(win32::kDwmBorderColor, 34u);
    // Both hints are set-only; the window must take them (or the system say
    // why not) without losing its layered alpha.
    apply(80, false);
    const std::uint32_t corner[] = {static_cast<std::uint32_t>(corner_preference_for(Prefs{})),
                                    static_cast<std::uint32_t>(shell::CornerPreference::do_not_round)};
    for (std::uint32_t value : corner) {
        auto r = win32::set_dwm_attribute(hwnd, win32::kDwmWindowCornerPreference, value);
        if (!r) {
            EXPECT_NE(r.error().text, "") << value;
        }
    }
    for (std::uint32_t value : {shell::BorderColor::system_default, shell::BorderColor::none}) {
        auto r = win32::set_dwm_attribute(hwnd, win32::kDwmBorderColor, value);
        if (!r) {
            EXPECT_NE(r.error().text, "") << value;
        }
    }
    EXPECT_EQ(alpha(), 204);
}

}  // namespace
