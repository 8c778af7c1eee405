// Path <-> UTF-8 text, the same on every host.
#include <string>

#include "platform/os.hpp"

namespace orvane::os {

namespace {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        // The lead byte alone gives the length. A stray continuation byte (0x80 to 0xBF) or a byte
        // from 0xF8 up gets 0, which counts as invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= in.size();
        if (valid && len > 1) {
            // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four.
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) {
                auto cc = static_cast<unsigned char>(in[i + k]);
                if ((cc & 0xC0) != 0x80) { valid = false; break; }
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (valid) {
                static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
                // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0,
                // below the two-byte minimum of 0x80.
                valid = cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            }
        }
        if (valid) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so a valid character right after a broken lead byte survives. A
            // text ending in E2 82 gives two U+FFFD.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string path_text(const Path& path) {
#ifdef _WIN32
    // u8string() converts from UTF-16 and replaces lone surrogates.
    auto u8 = path.u8string();
    return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
#else
    return to_valid_utf8(path.native());
#endif
}

Path path_from_utf8(std::string_view text) {
    return Path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool is_ascii(const Path& path) {
    // An invalid byte has become U+FFFD by now, so such a path counts as not ASCII.
    for (unsigned char c : path_text(path)) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace orvane::os
