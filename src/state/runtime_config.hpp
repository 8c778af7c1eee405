// runtime.json in the data root: fixes the SDK root and the virtual-device
// folder and turns their discovery off. Only ever read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

struct Runtime {
    std::string sdk;   // Android SDK root, used unchanged
    std::string avds;  // folder of the virtual devices, used unchanged
    friend bool operator==(const Runtime&, const Runtime&) = default;
};

// {"sdk":..,"avds":..} in any order (other members ignored) or ["sdk","avds"].
Result<Runtime> parse_runtime(std::string_view bytes);
// none when <data_root>/runtime.json is missing, unreadable or invalid.
std::optional<Runtime> read_runtime(const os::Path& data_root);

}  // namespace orvane
