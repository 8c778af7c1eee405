// The origin a web view is held to: every backend refuses navigation that
// leaves the bridge's scheme, host and port.
#pragma once

#include <string>
#include <string_view>

namespace orvane::shell {

// "scheme://host[:port]" of an absolute URL, lower-cased; empty when it has none.
std::string url_origin(std::string_view url);
// A navigation stays inside the page origin: same scheme, host and port.
bool navigation_allowed(std::string_view uri, std::string_view origin);

}  // namespace orvane::shell
