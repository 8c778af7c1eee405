#include "shell/page_origin.hpp"

#include <algorithm>
#include <cctype>

namespace orvane::shell {

std::string url_origin(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto host_end = url.find_first_of("/?#", scheme_end + 3);
    if (host_end == std::string_view::npos) host_end = url.size();
    if (host_end == scheme_end + 3) return {};
    std::string out(url.substr(0, host_end));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool navigation_allowed(std::string_view uri, std::string_view origin) {
    if (origin.empty()) return false;
    std::string o = url_origin(uri);
    return !o.empty() && o == origin;
}

}  // namespace orvane::shell
