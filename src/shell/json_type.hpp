// The shell's JSON value, declared only. Most files pass values by reference;
// those that build, read or hold one include <nlohmann/json.hpp> themselves.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orvane::shell {

using Json = nlohmann::json;

}  // namespace orvane::shell
