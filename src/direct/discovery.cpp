/*
 * Turns the key=value files a running emulator leaves behind into a gRPC port and token that
 * answer on this machine. Each file's text is checked as UTF-8, parsed into fields, and kept as a
 * candidate only if it names the wanted console port. Candidates are sorted by write time and
 * tried in turn, so a leftover file whose port no longer answers gives way to the next one.
 * Unreadable or malformed input is skipped rather than reported, and the caller sees just an empty
 * result. The strict decimal parser is shared by the port and screen-size parsing.
 */
#include "direct/discovery.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "android/process_helpers.hpp"

namespace orvane {

// max must be at least 9, because max - digit is unsigned and would wrap below zero.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, so value can neither pass max nor wrap. With max 65535 and
        // value 6553, digit 5 gives a limit of 6553 and passes; digit 6 gives 6552 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // Leads 0xC0 and 0xC1 could only start overlong forms and those above 0xF4 only code
        // points past U+10FFFF, so both fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead and its continuation bytes must all lie before end, or the loop below would
        // read past the text.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone can't rule out overlong forms, surrogates or values past U+10FFFF:
        // E0 80 80 decodes to 0 and ED A0 80 to U+D800. Two-byte forms need no test, since C2
        // already starts at U+0080.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

DiscoveryFields parse_discovery_file(std::string_view text) {
    DiscoveryFields f;
    for (std::string_view line : split_lines(text)) {
        // Splitting at the first '=' keeps any further '=' as part of the value, as in a padded
        // token.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_white_space(line.substr(0, eq));
        const std::string_view value = trim_white_space(line.substr(eq + 1));
        // A repeated port key with a bad value clears the earlier port, whereas an empty token
        // line leaves the earlier token in place.
        auto port = [&]() -> std::optional<std::uint16_t> {
            if (auto v = parse_decimal(value, 65535)) return std::uint16_t(*v);
            return std::nullopt;
        };
        if (key == "port.serial") {
            f.serial_port = port();
        } else if (key == "grpc.port") {
            f.grpc_port = port();
        } else if (key == "grpc.token") {
            if (!value.empty()) f.token = std::string(value);
        } else if (key == "cmdline") {
            std::string lower(value);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            f.cmdline = std::move(lower);
        }
    }
    return f;
}

std::optional<EndpointCandidate> endpoint_candidate(const DiscoveryFields& f,
                                                    std::uint16_t console_port,
                                                    std::int64_t last_write) {
    if (!f.serial_port || !f.grpc_port || f.token.empty() || *f.serial_port != console_port)
        return std::nullopt;
    // Plain substring tests on the lower-cased command line, so the words also match inside a
    // longer argument. A file without a cmdline counts as having a window.
    const bool headless =
        f.cmdline && (f.cmdline->find("-no-window") != std::string::npos ||
                      f.cmdline->find("-headless") != std::string::npos);
    return EndpointCandidate{last_write, f.token, *f.grpc_port, headless};
}

void sort_candidates(std::vector<EndpointCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const EndpointCandidate& a, const EndpointCandidate& b) {
                         return a.last_write > b.last_write;
                     });
}

std::vector<EndpointCandidate> collect_candidates(const std::vector<os::Path>& folders,
                                                  std::uint16_t console_port) {
    std::vector<EndpointCandidate> out;
    for (const os::Path& folder : folders) {
        auto names = os::list_dir(folder);
        if (!names) continue;
        for (const std::string& name : *names) {
            const os::Path path = folder / os::path_from_utf8(name);
            if (path.extension() != ".ini") continue;
            std::error_code ec;
            const auto written = std::filesystem::last_write_time(path, ec);
            // A file may vanish between the listing and this call; the error code form skips it
            // instead of throwing.
            if (ec) continue;
            auto text = os::read_record_file(path);
            if (!text || !is_valid_utf8(*text)) continue;
            // The tick count is used only to order files against each other, not as a calendar
            // time.
            auto c = endpoint_candidate(parse_discovery_file(*text), console_port,
                                        std::int64_t(written.time_since_epoch().count()));
            if (c) out.push_back(std::move(*c));
        }
    }
    sort_candidates(out);
    return out;
}

bool probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto s = os::Socket::connect("127.0.0.1", port, timeout);
    return s.ok();  // the probe carries no data; the socket closes here
}

std::optional<EmulatorEndpoint> find_emulator_endpoint(std::uint16_t console_port,
                                                       const std::vector<os::Path>& folders,
                                                       const PortProbe& probe) {
    for (const EndpointCandidate& c : collect_candidates(folders, console_port)) {
        // Headless candidates are dropped before the probe, so they cost no connection time-out.
        // Each remaining one can take up to endpoint_probe_timeout, one after another.
        if (c.headless) continue;
        if (probe(c.grpc_port, endpoint_probe_timeout)) return EmulatorEndpoint{c.grpc_port, c.token};
    }
    return std::nullopt;
}

std::optional<EmulatorEndpoint> find_emulator_endpoint(std::uint16_t console_port) {
    return find_emulator_endpoint(console_port, os::emulator_discovery_dirs());
}

// The first line that has the prefix and two valid numbers wins; a malformed one is passed over.
// "Physical size: 1080x2400" leaves "1080x2400", split at index 4 into 1080 and 2400. Zero is
// accepted as a number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_wm_size(std::string_view text,
                                                                      std::string_view prefix) {
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_white_space(raw);
        if (line.size() < prefix.size() || line.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = trim_white_space(line.substr(prefix.size()));
        const auto x = rest.find('x');
        if (x == std::string_view::npos) continue;
        auto w = parse_decimal(trim_white_space(rest.substr(0, x)), 0xFFFFFFFFu);
        auto h = parse_decimal(trim_white_space(rest.substr(x + 1)), 0xFFFFFFFFu);
        if (w && h) return std::pair{std::uint32_t(*w), std::uint32_t(*h)};
    }
    return std::nullopt;
}

}  // namespace orvane
