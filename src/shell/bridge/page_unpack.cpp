/*
 * Unpacks a Brotli-packed page in one call, into a string sized from its table entry.
 */
#include <brotli/decode.h>

#include "shell/bridge/bridge_server.hpp"

namespace orvane::shell {

Result<std::string> unpack_page(const PageEntry& entry) {
    std::string out(entry.size, '\0');
    // Room on entry, bytes written afterwards; a shorter result is refused too.
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) {
        return err("the page `" + std::string(entry.key) + "` could not be unpacked");
    }
    return out;
}

}  // namespace orvane::shell
