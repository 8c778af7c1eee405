// The little of HPACK the screenshot request needs: literal header fields
// without indexing, new names, no Huffman coding, no dynamic table.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// One string literal: Huffman bit 0, the length as a 7-bit-prefix integer,
// then the raw bytes.
void hpack_write_string(std::vector<std::uint8_t>& block, std::string_view bytes);

// 0x00 (literal without indexing, new name), then the name and the value.
void hpack_write_literal(std::vector<std::uint8_t>& block, std::string_view name,
                         std::string_view value);

}  // namespace orvane
