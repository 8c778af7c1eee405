/*
 * Answers page requests from the embedded table without keeping state of its own. A request path
 * is normalised and tried against PageAssets::find under several spellings; the key that results
 * decides the content type by its suffix. HTML text can then be given the page API script tag,
 * placed by a small case-insensitive tag search.
 */
#include "shell/page_assets.hpp"

#include <algorithm>
#include <cctype>

namespace orvane::shell {

// The match is exact and case-sensitive. The pointer refers into `entries` and is valid only while
// that vector is unchanged.
const PageEntry* PageAssets::find(std::string_view key) const {
    for (const auto& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// Example: "docs?x=1" loses its query and gains a slash, then "/docs", "/docs.html",
// "/docs/index.html" and "/index.html" are tried in turn. Because of the last one, a table holding
// "/index.html" answers every path.
std::optional<std::string> resolve_page_key(const PageAssets& assets, std::string_view request_path) {
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string key(path);
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (key == "/") key = "/index.html";
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (assets.find(candidate)) return candidate;
    }
    return std::nullopt;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Position just past the start tag `<name ...>` (case-insensitive), or npos.
std::size_t after_start_tag(std::string_view html, std::string_view name) {
    // Lowering byte by byte keeps the length, so positions found here also hold in the original
    // text.
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string open = "<" + std::string(name);
    std::size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
        std::size_t after = pos + open.size();
        // The character after the name must end it; otherwise a search for "head" would stop at
        // "<header>".
        if (after < lower.size() && (lower[after] == '>' || std::isspace(static_cast<unsigned char>(lower[after])))) {
            std::size_t close = lower.find('>', after);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        pos = after;
    }
    return std::string::npos;
}
}  // namespace

std::string_view content_type_for(std::string_view key) {
    if (ends_with(key, ".html")) return "text/html";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".js")) return "text/javascript";
    if (ends_with(key, ".txt")) return "text/plain";
    return "application/octet-stream";
}

bool is_html_key(std::string_view key) { return ends_with(key, ".html"); }

std::string inject_page_api(std::string_view html) {
    std::string tag = "<script src=\"" + std::string(kPageApiPath) + "\"></script>";
    std::size_t at = after_start_tag(html, "head");
    if (at == std::string::npos) at = after_start_tag(html, "html");
    // Without head or html tags the script still goes behind the doctype, since markup before a
    // doctype puts browsers into quirks mode.
    if (at == std::string::npos) at = after_start_tag(html, "!doctype");
    if (at == std::string::npos) at = 0;
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out.append(tag);
    out.append(html.substr(at));
    return out;
}

}  // namespace orvane::shell
