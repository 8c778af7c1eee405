#include "direct/protobuf_wire.hpp"

namespace orvane {

std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[pos++];
        if (i == 9) {
            // The tenth byte holds only bit 63.
            value |= std::uint64_t(b & 1) << 63;
            if (b & 0x80) return std::nullopt;
            return value;
        }
        value |= std::uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return value;
    }
    return std::nullopt;  // not reached
}

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(std::uint8_t(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(std::uint8_t(value));
}

std::vector<std::uint8_t> image_format_request(std::uint32_t max_size) {
    std::vector<std::uint8_t> m;
    m.push_back(0x08);  // 1 format: RGBA8888
    m.push_back(0x01);
    if (max_size != 0) {
        m.push_back(0x18);  // 3 width
        write_varint(m, max_size);
        m.push_back(0x20);  // 4 height
        write_varint(m, max_size);
    }
    m.push_back(0x28);  // 5 display: 0
    m.push_back(0x00);
    return m;
}

namespace {

// A length-delimited field's length that fits in what is left; pos moves past
// the length bytes.
std::optional<std::size_t> read_length(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    auto len = read_varint(bytes, pos);
    if (!len || *len > bytes.size() - pos) return std::nullopt;
    return std::size_t(*len);
}

// Moves past one field of the wire type; false when it cannot be skipped
// within the bytes or the wire type is a group or unknown.
bool skip_field(std::span<const std::uint8_t> bytes, std::size_t& pos, unsigned wire_type) {
    const std::size_t left = bytes.size() - pos;
    switch (wire_type) {
    case 0:
        return read_varint(bytes, pos).has_value();
    case 1:
        if (left < 8) return false;
        pos += 8;
        return true;
    case 2: {
        auto len = read_length(bytes, pos);
        if (!len) return false;
        pos += *len;
        return true;
    }
    case 5:
        if (left < 4) return false;
        pos += 4;
        return true;
    default:
        return false;
    }
}

// The nested ImageFormat's width (3) and height (4); stops at the first thing
// it cannot read and keeps what it has.
void read_nested_format(std::span<const std::uint8_t> nested, std::uint32_t& width,
                        std::uint32_t& height) {
    std::size_t pos = 0;
    while (pos < nested.size()) {
        auto tag = read_varint(nested, pos);
        if (!tag) return;
        const std::uint64_t field = *tag >> 3;
        const unsigned wire_type = unsigned(*tag & 7);
        if (wire_type == 0 && (field == 3 || field == 4)) {
            auto v = read_varint(nested, pos);
            if (!v) return;
            (field == 3 ? width : height) = std::uint32_t(*v);
        } else if (!skip_field(nested, pos, wire_type)) {
            return;
        }
    }
}

}  // namespace

std::optional<DecodedImage> decode_image(std::span<const std::uint8_t> message) {
    std::uint32_t width = 0, height = 0;
    std::span<const std::uint8_t> image;
    std::size_t pos = 0;
    while (pos < message.size()) {
        auto tag = read_varint(message, pos);
        if (!tag) return std::nullopt;
        const std::uint64_t field = *tag >> 3;
        const unsigned wire_type = unsigned(*tag & 7);
        if (field == 1 && wire_type == 2) {
            auto len = read_length(message, pos);
            if (!len) return std::nullopt;
            std::uint32_t nested_w = 0, nested_h = 0;
            read_nested_format(message.subspan(pos, *len), nested_w, nested_h);
            pos += *len;
            if (nested_w != 0) width = nested_w;
            if (nested_h != 0) height = nested_h;
        } else if ((field == 2 || field == 3) && wire_type == 0) {
            auto v = read_varint(message, pos);
            if (!v) return std::nullopt;
            std::uint32_t& target = field == 2 ? width : height;
            if (target == 0) target = std::uint32_t(*v);
        } else if (field == 4 && wire_type == 2) {
            auto len = read_length(message, pos);
            if (!len) return std::nullopt;
            image = message.subspan(pos, *len);
            pos += *len;
        } else if (!skip_field(message, pos, wire_type)) {
            return std::nullopt;
        }
    }
    if (width == 0 || height == 0) return std::nullopt;
    // 64-bit arithmetic: a 32-bit product can wrap onto a short pixel buffer.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels >= (std::uint64_t(1) << 62) || image.size() != pixels * 4) return std::nullopt;
    return DecodedImage{width, height, image};
}

}  // namespace orvane
