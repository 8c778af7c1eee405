/*
 * Appends header fields to a growing HPACK block, each string as its length and then its bytes.
 */
#include "direct/hpack.hpp"

namespace orvane {

void hpack_write_string(std::vector<std::uint8_t>& block, std::string_view bytes) {
    std::size_t n = bytes.size();
    if (n < 127) {
        block.push_back(std::uint8_t(n));
    } else {
        // 300 bytes: 0x7F, then 300 - 127 = 173 as 0xAD 0x01, low seven bits first.
        block.push_back(0x7F);
        n -= 127;
        while (n >= 0x80) {
            block.push_back(std::uint8_t(0x80 | (n & 0x7F)));
            n >>= 7;
        }
        block.push_back(std::uint8_t(n));
    }
    block.insert(block.end(), bytes.begin(), bytes.end());
}

void hpack_write_literal(std::vector<std::uint8_t>& block, std::string_view name,
                         std::string_view value) {
    block.push_back(0x00);
    hpack_write_string(block, name);
    hpack_write_string(block, value);
}

}  // namespace orvane
