// Compiled AndroidManifest.xml files for tests, written chunk by chunk in
// Android's binary XML layout (little-endian), so that each case can break
// exactly one field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void set32(std::string& bytes, std::size_t at, std::uint32_t v) {
    std::string le;
    put32(le, v);
    bytes.replace(at, 4, le);
}

// UTF-16 code units of a UTF-8 test string (valid input only).
inline std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += extra + 1;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A string pool chunk: header (size 28), string offsets, string data.
// Flags 0x100: UTF-8 strings, else UTF-16.
inline std::string pool_chunk(const std::vector<std::uint32_t>& offsets, const std::string& data,
                              std::uint32_t flags) {
    std::string chunk;
    const std::uint32_t start = 28 + 4 * static_cast<std::uint32_t>(offsets.size());
    put16(chunk, 0x0001);
    put16(chunk, 28);
    put32(chunk, start + static_cast<std::uint32_t>(data.size()));
    put32(chunk, static_cast<std::uint32_t>(offsets.size()));
    put32(chunk, 0);  // styles
    put32(chunk, flags);
    put32(chunk, start);
    put32(chunk, 0);
    for (auto o : offsets) put32(chunk, o);
    return chunk + data;
}

// A UTF-16 string pool, its strings as code units so that a case can hold
// an unpaired surrogate.
inline std::string utf16_pool_units(const std::vector<std::u16string>& strings) {
    std::string data;
    std::vector<std::uint32_t> offsets;
    for (const auto& s : strings) {
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        if (s.size() >= 0x8000) {
            put16(data, 0x8000 | static_cast<std::uint32_t>(s.size() >> 16));
            put16(data, static_cast<std::uint32_t>(s.size() & 0xFFFF));
        } else {
            put16(data, static_cast<std::uint32_t>(s.size()));
        }
        for (char16_t u : s) put16(data, u);
        put16(data, 0);
    }
    return pool_chunk(offsets, data, 0);
}
inline std::string utf16_pool(const std::vector<std::string>& strings) {
    std::vector<std::u16string> units;
    for (const auto& s : strings) units.push_back(utf16_of(s));
    return utf16_pool_units(units);
}

inline void put_utf8_length(std::string& out, std::size_t n) {
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x80 | (n >> 8));
        out += static_cast<char>(n & 0xFF);
    }
}

inline std::string utf8_pool(const std::vector<std::string>& strings) {
    std::string data;
    std::vector<std::uint32_t> offsets;
    for (const auto& s : strings) {
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        put_utf8_length(data, utf16_of(s).size());
        put_utf8_length(data, s.size());
        data += s;
        data += '\0';
    }
    return pool_chunk(offsets, data, 0x100);
}

// A start-of-element chunk; attributes as (name index, string value index).
inline std::string element(std::uint32_t name, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& attrs,
                           std::uint16_t attr_size = 20) {
    std::string chunk;
    put16(chunk, 0x0102);
    put16(chunk, 16);
    put32(chunk, 36 + attr_size * static_cast<std::uint32_t>(attrs.size()));
    put32(chunk, 1);           // line
    put32(chunk, 0xFFFFFFFF);  // comment
    put32(chunk, 0xFFFFFFFF);  // namespace
    put32(chunk, name);
    put16(chunk, 20);  // attributes start, from offset 16
    put16(chunk, attr_size);
    put16(chunk, static_cast<std::uint32_t>(attrs.size()));
    put16(chunk, 0);
    put16(chunk, 0);
    put16(chunk, 0);
    for (auto [attr_name, value] : attrs) {
        std::string a;
        put32(a, 0xFFFFFFFF);
        put32(a, attr_name);
        put32(a, value);
        put16(a, 8);
        a += '\0';
        a += '\x03';  // string
        put32(a, value);
        a.resize(attr_size, '\0');
        chunk += a;
    }
    return chunk;
}

// The file: its own chunk header, then the chunks.
inline std::string xml_file(const std::vector<std::string>& chunks) {
    std::string body;
    for (const auto& c : chunks) body += c;
    std::string out;
    put16(out, 0x0003);
    put16(out, 8);
    put32(out, 8 + static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// A manifest of the usual shape: strings
// 0 "versionCode", 1 "package", 2 "manifest", 3 the package, 4 "application".
inline std::string manifest_with_package(std::string_view package, bool utf8 = false) {
    std::vector<std::string> strings = {"versionCode", "package", "manifest", std::string(package), "application"};
    return xml_file({utf8 ? utf8_pool(strings) : utf16_pool(strings), element(2, {{0, 3}, {1, 3}}), element(4, {})});
}

}  // namespace orvane::testing
