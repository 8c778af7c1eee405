#include "android/process_helpers.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orvane {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` and its code point,
// or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates
// and values above U+10FFFF are invalid).
std::size_t decode_one(std::string_view s, char32_t& cp) {
    // `cp` may already be overwritten when 0 is returned, so callers test the length before they
    // use it.
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte gives the length, its payload bits and the smallest code point that needs that
    // length. For E2 82 AC `cp` goes 0x2, 0x82, 0x20AC, which is above the minimum 0x800.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The code point that ends `s` and the length of its sequence, or 0.
std::size_t decode_last(std::string_view s, char32_t& cp) {
    // Steps back over continuation bytes to a lead byte, whose sequence must end exactly at the
    // end of `s`. For 41 80 the lead 41 decodes to length 1 while two bytes were stepped over, so
    // the result is 0.
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        auto b = static_cast<unsigned char>(s[s.size() - len]);
        if ((b & 0xC0) != 0x80) {
            return decode_one(s.substr(s.size() - len), cp) == len ? len : 0;
        }
    }
    return 0;
}

// The program's file name without the host's executable suffix: "adb" on every host.
std::string program_label(const os::Path& program) {
    std::string name = os::path_text(program.filename());
    const std::string_view suffix = os::host().exe_suffix;
    if (suffix.empty() || name.size() <= suffix.size()) return name;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return name;
    }
    name.resize(name.size() - suffix.size());
    return name;
}

// Runs the command like os::run_captured, and ends its whole tree as soon as
// the stop flag is set; `stopped` tells whether that happened.
os::OsResult<os::Captured> run_stoppable(const os::ProcessSpec& command, const ToolLimits& limits, bool& stopped) {
    os::ProcessSpec spec = command;
    spec.output = os::Stdio::capture;
    spec.own_group = true;  // a stop ends the tree, as a limit does
    auto child = os::Child::spawn(spec);
    if (!child) return err(std::move(child).error());

    // Child::kill may run on another thread while wait_with_output reads.
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    bool killed = false;
    std::thread watcher([&] {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (limits.stop->load()) {
                killed = true;
                (void)child->kill();
                return;
            }
            wake.wait_for(lock, kToolStopCheck);
        }
    });
    auto ran = child->wait_with_output(limits);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_one();
    watcher.join();
    stopped = killed;
    return ran;
}

std::string duration_words(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " 秒";
    return std::to_string(ms) + " 毫秒";
}

std::string size_words(std::size_t bytes) {
    constexpr std::size_t kib = 1024, mib = kib * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " 字节";
}

bool trimmed_equals(std::string_view line, std::string_view word) {
    return trim_white_space(line) == word;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool in_bad_run = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        std::size_t len = decode_one(bytes.substr(i), cp);
        if (len == 0) {
            // Only the first byte of a bad run writes the replacement: 61 FF FE 62 becomes "a",
            // one U+FFFD, "b". Advancing by a single byte lets the next valid sequence be found
            // wherever it starts.
            if (!in_bad_run) out += "\xEF\xBF\xBD";
            in_bad_run = true;
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            in_bad_run = false;
            i += len;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    char32_t cp;
    while (!text.empty()) {
        std::size_t len = decode_one(text, cp);
        if (len == 0 || !is_white_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t len = decode_last(text, cp);
        if (len == 0 || !is_white_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            // A "\r" at the end of this piece stays, as no "\n" follows it.
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string tool_timeout_text(const os::Path& program, std::chrono::milliseconds limit) {
    return program_label(program) + " 运行超时（" + duration_words(limit) + "），已结束。";
}

std::string tool_output_cap_text(const os::Path& program, std::size_t cap) {
    return program_label(program) + " 输出超过 " + size_words(cap) + "，已结束。";
}

std::string tool_failure_text(const os::Path& program, const os::RunLimits& limits, const os::Error& error) {
    // The OS layer words its limits for logs; the user reads ours.
    switch (error.kind) {
        case os::ErrorKind::timed_out: return tool_timeout_text(program, limits.timeout);
        case os::ErrorKind::too_much_output: return tool_output_cap_text(program, limits.output_cap);
        default: return error.text;
    }
}

os::OsResult<os::Captured> capture_tool(const os::ProcessSpec& spec, const ToolLimits& limits) {
    const os::Error stopped_error{os::ErrorKind::closed, 0, std::string(kToolStoppedText)};
    if (!limits.stop) return os::run_captured(spec, limits);
    if (limits.stop->load()) return err(stopped_error);
    bool stopped = false;
    auto ran = run_stoppable(spec, limits, stopped);
    if (stopped) return err(stopped_error);
    return ran;
}

Result<std::string> run_captured(const Command& command, const ToolLimits& limits) {
    auto ran = capture_tool(command, limits);
    if (!ran) return err(tool_failure_text(command.program, limits, ran.error()));
    std::string out(trim_white_space(lossy_utf8(ran->out)));
    if (ran->status.success()) return out;
    std::string combined = out + " " + lossy_utf8(ran->err);
    return err(std::string(trim_white_space(combined)));
}

void kill_child(os::Child& child) {
    (void)child.kill();
    (void)child.wait();
}

std::optional<std::string_view> find_log_error(std::string_view log) {
    for (auto line : split_lines(log)) {
        auto bar = line.find('|');
        // Only the first bar splits the line, so the message may contain bars itself.
        if (bar == std::string_view::npos) continue;
        auto level = trim_white_space(line.substr(0, bar));
        if (level != "ERROR" && level != "FATAL") continue;
        return trim_white_space(line.substr(bar + 1));
    }
    return std::nullopt;
}

std::vector<std::string_view> lines_from_default_display(std::string_view dumpsys) {
    // The marker ends in a space, so a line that stops right after the 0 does not match once it is
    // trimmed.
    static constexpr std::string_view marker = "Display: mDisplayId=0 ";
    auto lines = split_lines(dumpsys);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim_white_space(lines[i]).starts_with(marker)) {
            return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
        }
    }
    return {};
}

bool has_home_package_line(std::string_view text) {
    for (auto line : split_lines(text)) {
        if (trimmed_equals(line, home_package)) return true;
    }
    return false;
}

bool has_success_line(std::string_view text) {
    for (auto line : split_lines(text)) {
        if (trimmed_equals(line, "Success")) return true;
    }
    return false;
}

}  // namespace orvane
