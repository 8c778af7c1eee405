// Protobuf wire format for the screenshot stream: the ImageFormat request we
// write and the Image replies we decode, by hand and without copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane {

// One varint from pos; pos moves past every byte read, also on failure. At
// most ten bytes; none when the bytes end first or the tenth continues.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos);

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

// ImageFormat { format = RGBA8888; width = height = max_size unless 0; display = 0 }.
std::vector<std::uint8_t> image_format_request(std::uint32_t max_size);

// A picture decoded from an Image reply; the pixels point into the message.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels;
};

// A valid picture (non-zero size, exactly width x height x 4 pixel bytes), or
// none for a message that does not decode or does not validate.
std::optional<DecodedImage> decode_image(std::span<const std::uint8_t> message);

}  // namespace orvane
