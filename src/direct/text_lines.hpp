// Line splitting and trimming of command output and discovery files.
#pragma once

#include <string_view>
#include <vector>

namespace orvane {

inline bool is_space_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view trim_white_space(std::string_view t) {
    while (!t.empty() && is_space_byte(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space_byte(t.back())) t.remove_suffix(1);
    return t;
}

// Split at "\n"; a "\r" right before the "\n" goes with it.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace orvane

namespace orvane {

// From the first line whose trimmed text starts with "Display: mDisplayId=0 "
// to the end, lines untrimmed; empty when there is no such line.
inline std::vector<std::string_view> lines_from_default_display(std::string_view dumpsys) {
    auto lines = split_lines(dumpsys);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim_white_space(lines[i]).starts_with("Display: mDisplayId=0 "))
            return {lines.begin() + std::ptrdiff_t(i), lines.end()};
    }
    return {};
}

}  // namespace orvane
