/*
 * Finds the package name in a binary XML buffer in one forward pass that steps from chunk to chunk
 * by each chunk's own size. String pools met on the way append undecoded references to one list,
 * and start elements name their strings by index into that list, so a pool must come before the
 * elements that use it. Only the string that is returned gets decoded. The byte readers check
 * nothing themselves: their callers test the range first, and a failed test ends the walk without
 * a result. The walk does not apply the name rule.
 */
#include "apk/compiled_manifest.hpp"

#include <algorithm>
#include <vector>

#include "android/process_helpers.hpp"

namespace orvane {

namespace {

constexpr std::uint16_t kStringPool = 0x0001;
constexpr std::uint16_t kStartElement = 0x0102;
constexpr std::uint32_t kUtf8Flag = 0x100;

// One string of a pool, not decoded: where its bytes are and how many.
struct StringRef {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // bytes (UTF-8) or code units (UTF-16)
    bool utf16 = false;
};

class Walk {
public:
    explicit Walk(std::string_view data) : data_(data), size_(data.size()) {}

    std::optional<std::string> package() {
        std::uint64_t pos = 8;  // the file's own chunk header is skipped
        while (pos + 8 <= size_) {
            const std::uint16_t type = u16(pos);
            const std::uint64_t chunk_size = u32(pos + 4);
            // A size below 8 would not cover the fields just read, and 0 would hold the loop in
            // place forever. The 64-bit sum cannot wrap, since chunk_size came from 32 bits.
            if (chunk_size < 8 || pos + chunk_size > size_) return std::nullopt;
            if (type == kStringPool) {
                if (!read_pool(pos)) return std::nullopt;
            } else if (type == kStartElement) {
                auto found = element(pos);
                if (!found) return std::nullopt;           // a broken element
                if (*found) return decode(strings_[**found]);  // the package
            }
            pos += chunk_size;
        }
        return std::nullopt;
    }

private:
    // Subtracts instead of adding, so no sum can overflow; the first test keeps the difference
    // from going below zero. With 100 bytes, 8 at position 96 fail because only 4 are left.
    bool within(std::uint64_t pos, std::uint64_t bytes) const { return pos <= size_ && bytes <= size_ - pos; }
    std::uint8_t u8(std::uint64_t pos) const { return static_cast<std::uint8_t>(data_[pos]); }
    // Little-endian and put together byte by byte, so neither alignment nor the host's byte order
    // matters: 02 01 reads as 0x0102.
    std::uint16_t u16(std::uint64_t pos) const { return static_cast<std::uint16_t>(u8(pos) | (u8(pos + 1) << 8)); }
    std::uint32_t u32(std::uint64_t pos) const {
        return static_cast<std::uint32_t>(u16(pos)) | (static_cast<std::uint32_t>(u16(pos + 2)) << 16);
    }

    // The first zero byte at or after pos, from an index built once, so that
    // many strings ending at the same far zero do not each scan to it.
    std::optional<std::uint64_t> next_zero(std::uint64_t pos) {
        // Built on the first UTF-8 string, so a UTF-16 pool never pays for it; the ascending order
        // is what lower_bound relies on.
        if (!zeros_built_) {
            for (std::uint64_t i = 0; i < size_; ++i)
                if (data_[i] == '\0') zeros_.push_back(i);
            zeros_built_ = true;
        }
        auto it = std::lower_bound(zeros_.begin(), zeros_.end(), pos);
        if (it == zeros_.end()) return std::nullopt;
        return *it;
    }

    // Each table entry is an offset from the pool's data start, not from the file's. For a pool at
    // 8 with a 28-byte header and data start 100, entry 2 lies at 8 + 28 + 8 = 44, and if it holds
    // 10 its string is at 118.
    bool read_pool(std::uint64_t pos) {
        if (!within(pos, 12)) return false;
        const std::uint64_t header_size = u16(pos + 2);
        const std::uint32_t count = u32(pos + 8);
        // Both limits come before the reserve, so a declared count cannot ask for unbounded
        // memory.
        if (count > kMaxPoolStrings) return false;
        if (strings_.size() + count > kMaxManifestStrings) return false;
        if (!within(pos, 24)) return false;
        const bool utf8 = (u32(pos + 16) & kUtf8Flag) != 0;
        const std::uint64_t data_start = u32(pos + 20);
        strings_.reserve(strings_.size() + count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = pos + header_size + 4 * i;
            if (!within(entry, 4)) return false;
            const std::uint64_t at = pos + data_start + u32(entry);
            auto s = utf8 ? utf8_string(at) : utf16_string(at);
            if (!s) return false;
            strings_.push_back(*s);
        }
        return true;
    }

    // A length of one byte, or two when the first is 0x80 or more: skipped.
    std::optional<std::uint64_t> skip_utf8_length(std::uint64_t at) const {
        if (!within(at, 1)) return std::nullopt;
        return at + (u8(at) < 0x80 ? 1 : 2);
    }

    // Two lengths stand before the text. Both are skipped and the length is measured to the first
    // zero byte instead: with one-byte lengths at 100 and a zero at 109, the text is the 7 bytes
    // from 102.
    std::optional<StringRef> utf8_string(std::uint64_t at) {
        auto after_chars = skip_utf8_length(at);
        if (!after_chars) return std::nullopt;
        auto start = skip_utf8_length(*after_chars);
        if (!start || !within(*start, 1)) return std::nullopt;
        auto end = next_zero(*start);
        if (!end) return std::nullopt;
        return StringRef{*start, *end - *start, false};
    }

    std::optional<StringRef> utf16_string(std::uint64_t at) const {
        if (!within(at, 2)) return std::nullopt;
        std::uint64_t units = u16(at);
        std::uint64_t start = at + 2;
        // The high bit marks a length of two units: 0x8001 then 0x0002 means 1 * 65536 + 2 = 65538
        // code units.
        if (units & 0x8000) {
            if (!within(at, 4)) return std::nullopt;
            units = (units & 0x7FFF) * 65536 + u16(at + 2);
            start = at + 4;
        }
        if (!within(start, units * 2)) return std::nullopt;
        return StringRef{start, units, true};
    }

    // Whether the string is exactly this ASCII text. A UTF-8 string's invalid
    // bytes would decode to U+FFFD, never to ASCII, so bytes compare as text.
    bool equals(const StringRef& s, std::string_view ascii) const {
        if (s.length != ascii.size()) return false;
        for (std::uint64_t i = 0; i < s.length; ++i) {
            const std::uint32_t c = s.utf16 ? u16(s.start + 2 * i) : u8(s.start + i);
            if (c != static_cast<unsigned char>(ascii[i])) return false;
        }
        return true;
    }

    std::string decode(const StringRef& s) const {
        if (!s.utf16) return lossy_utf8(data_.substr(s.start, s.length));
        std::string out;
        auto put = [&out](char32_t c) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        };
        for (std::uint64_t i = 0; i < s.length; ++i) {
            const char32_t u = u16(s.start + 2 * i);
            // A high and a low surrogate make one character: 0xD83D 0xDE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The extra step of i passes the low half.
            if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.length) {
                const char32_t low = u16(s.start + 2 * (i + 1));
                if (low >= 0xDC00 && low < 0xE000) {
                    put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A surrogate without its partner becomes U+FFFD, since it has no valid UTF-8 form.
            put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
        return out;
    }

    // A start-of-element chunk: none when broken; an empty answer when it is
    // not a manifest with a package; else the package's string index.
    std::optional<std::optional<std::uint64_t>> element(std::uint64_t pos) {
        if (!within(pos, 24)) return std::nullopt;
        const std::uint64_t name = u32(pos + 20);
        if (name >= strings_.size()) return std::nullopt;
        if (!equals(strings_[name], "manifest")) return std::optional<std::uint64_t>();
        if (!within(pos, 30)) return std::nullopt;
        const std::uint64_t attr_start = u16(pos + 24);
        const std::uint64_t attr_size = u16(pos + 26);
        const std::uint64_t attr_count = u16(pos + 28);
        for (std::uint64_t i = 0; i < attr_count; ++i) {
            // Counted over all elements, because each may claim 65535 attributes and chunks may be
            // as small as 8 bytes.
            if (++attribute_visits_ > kMaxAttributeVisits) return std::nullopt;
            // attr_start counts from 16 bytes into the chunk: at 1000 with start and size 20, the
            // second attribute is at 1056.
            const std::uint64_t at = pos + 16 + attr_start + i * attr_size;
            if (!within(at, 8)) return std::nullopt;
            const std::uint64_t attr_name = u32(at + 4);
            if (attr_name >= strings_.size()) return std::nullopt;
            if (!equals(strings_[attr_name], "package")) continue;
            if (!within(at, 20)) return std::nullopt;
            const std::uint64_t value = u32(at + 16);
            if (value >= strings_.size()) return std::nullopt;
            return std::optional<std::uint64_t>(value);
        }
        return std::optional<std::uint64_t>();
    }

    std::string_view data_;
    std::uint64_t size_;
    std::vector<StringRef> strings_;
    std::vector<std::uint64_t> zeros_;
    bool zeros_built_ = false;
    std::uint64_t attribute_visits_ = 0;
};

}  // namespace

std::optional<std::string> manifest_package(std::string_view xml) { return Walk(xml).package(); }

// The end tests and prev together rule out empty segments. A segment may start with a digit, so
// "a.1" passes, while "app" fails for want of a dot. With "-" refused, the name cannot read as an
// option.
bool is_package_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    bool dot = false;
    char prev = 0;
    for (char c : name) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (c == '.') {
            if (prev == '.') return false;  // an empty segment
            dot = true;
        } else if (!word) {
            return false;
        }
        prev = c;
    }
    return dot;
}

}  // namespace orvane
