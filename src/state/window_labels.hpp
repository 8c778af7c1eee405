// The labels of the program's two windows, as the pages, the emitters and the
// window code name them.
#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::string_view kPhoneLabel = "phone";
inline constexpr std::string_view kSettingsLabel = "settings";

// The answer of anything that needs the phone window once it is gone.
inline constexpr std::string_view kNoPhoneWindowText = "找不到奥凡窗口。";

}  // namespace orvane
