// The embedded page files: a constant table made at build time from a folder of
// pages (Brotli-compressed), and the rules by which the bridge answers a
// request from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// One file of the table: key "/" + its path in the page folder, the stored
// raw Brotli stream and the size of the unpacked file.
struct PageEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;
};

// A script hash as a policy source: 'sha256-<base64>' (53 characters).
using ScriptHash = std::string;

struct PageAssets {
    std::vector<PageEntry> entries;  // referenced in place, never copied
    std::vector<ScriptHash> global_script_hashes;
    std::map<std::string, std::vector<ScriptHash>, std::less<>> page_script_hashes;

    const PageEntry* find(std::string_view key) const;
};

// The page key a request path resolves to, trying the path itself, then with
// ".html", then with "/index.html", and last "/index.html". The query part of
// the path is ignored. none: nothing in the table answers the path.
std::optional<std::string> resolve_page_key(const PageAssets& assets, std::string_view request_path);

// Content type by extension: .html text/html, .css text/css, .js
// text/javascript, .txt text/plain; anything else application/octet-stream.
std::string_view content_type_for(std::string_view key);

bool is_html_key(std::string_view key);

// Where the bridge serves the page API script; the prefix is reserved and no
// table entry answers under it.
inline constexpr std::string_view kPageApiPath = "/__orvane__/page-api.js";
inline constexpr std::string_view kIpcPath = "/__orvane__/ipc";
// A page's data stream: POST with the window's token and a stream ticket.
inline constexpr std::string_view kStreamPath = "/__orvane__/stream";

// The page with the page API script tag placed before anything the page runs:
// right after the <head> start tag, else after <html>, else first.
std::string inject_page_api(std::string_view html);

}  // namespace orvane::shell
