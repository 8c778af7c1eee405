// The layered alpha and the DWM attributes on a real Win32 window, read back
// from the window itself (runs under wine in the Windows suite). The alphas
// are the ones the desktop's opacity planner gives.
#include <windows.h>

#include <cstring>
#include <vector>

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

// What the program hands DwmSetWindowAttribute, seen by replacing the
// program's own import of it for the test's length (everything is linked into
// this executable, so its import table holds the one slot every call goes
// through).
struct DwmCall {
    HWND window;
    DWORD attribute;
    DWORD size;
    std::uint32_t value;
    bool operator==(const DwmCall&) const = default;
};
std::vector<DwmCall> dwm_calls;
HRESULT dwm_answer = S_OK;

HRESULT WINAPI recording_dwm_set(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
    std::uint32_t value = 0;
    if (data && size >= sizeof value) std::memcpy(&value, data, sizeof value);
    dwm_calls.push_back({window, attribute, size, value});
    return dwm_answer;
}

// The executable's import slot of `function` from `dll`; none when it does not import it.
void** import_slot(const char* dll, const char* function) {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

class ImportHook {
public:
    ImportHook(const char* dll, const char* function, void* replacement) : slot_(import_slot(dll, function)) {
        if (slot_) original_ = swap(replacement);
    }
    ~ImportHook() {
        if (slot_) swap(original_);
    }
    bool ok() const { return slot_ != nullptr; }

private:
    void* swap(void* target) {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        void* before = *slot_;
        *slot_ = target;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
        return before;
    }
    void** slot_;
    void* original_ = nullptr;
};

TEST_F(Win32Window, CornerAndBorderReachDwmByNumberAsFourByteValues) {
    EXPECT_EQ(win32::kDwmWindowCornerPreference, 33u);
    EXPECT_EQ(win32::kDwmBorderColor, 34u);
    ImportHook hook("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(&recording_dwm_set));
    ASSERT_TRUE(hook.ok()) << "the program does not import DwmSetWindowAttribute";
    dwm_calls.clear();
    dwm_answer = S_OK;

    Prefs bars_hidden{};
    bars_hidden.title_bar = false;
    bars_hidden.navigation = false;
    Prefs bars_shown = bars_hidden;
    bars_shown.title_bar = true;
    for (const Prefs& prefs : {bars_hidden, bars_shown}) {
        EXPECT_TRUE(win32::set_dwm_attribute(hwnd, win32::kDwmWindowCornerPreference,
                                             static_cast<std::uint32_t>(corner_preference_for(prefs))));
        EXPECT_TRUE(win32::set_dwm_attribute(hwnd, win32::kDwmBorderColor, border_color_for(prefs).colorref));
    }
    const std::vector<DwmCall> expected = {
        {hwnd, 33, 4, 1},  // DWMWCP_DONOTROUND
        {hwnd, 34, 4, 0xFFFFFFFE},  // DWMWA_COLOR_NONE
        {hwnd, 33, 4, 0},  // DWMWCP_DEFAULT
        {hwnd, 34, 4, 0xFFFFFFFF},  // DWMWA_COLOR_DEFAULT
    };
    EXPECT_EQ(dwm_calls, expected);

    // A refusal is the call's error, with the HRESULT's number.
    dwm_answer = E_INVALIDARG;
    auto refused = win32::set_dwm_attribute(hwnd, win32::kDwmBorderColor, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, static_cast<int>(E_INVALIDARG));
    EXPECT_NE(refused.error().text.find("os error"), std::string::npos) << refused.error().text;
    // The hints never touch the window's layered alpha.
    apply(80, false);
    dwm_answer = S_OK;
    EXPECT_TRUE(win32::set_dwm_attribute(hwnd, win32::kDwmWindowCornerPreference, 1));
    EXPECT_EQ(alpha(), 204);
}

}  // namespace
