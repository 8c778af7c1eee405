// Files in the data root through which one instance of the program speaks to
// another: the running instance holds `instance.lock`; a second start writes
// `activate` for it to show itself; `quitting` says the running one is ending.
#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::string_view instance_lock_name = "instance.lock";
inline constexpr std::string_view activate_marker_name = "activate";
inline constexpr std::string_view quitting_marker_name = "quitting";

}  // namespace orvane
