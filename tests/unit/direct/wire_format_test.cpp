// What the screenshot client writes (HPACK strings, the request bytes) and how
// it reads protobuf (varints, Image replies).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "direct/h2_request.hpp"
#include "direct/hpack.hpp"
#include "direct/protobuf_wire.hpp"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a terminator, so the result can be compared directly with what goes
// on the wire.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order, so an expected message can be written as one brace list per frame or
// field and a mismatch is easier to place.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------- HPACK

TEST(HpackWriteString, LengthPrefixAtTheSevenBitBoundaries) {
    // An HPACK string length has seven bits in its first byte, whose top bit stays clear for text
    // that is not Huffman coded. Lengths up to 126 fit there. From 127 on, the byte is 0x7F and
    // the length minus 127 follows in groups of seven bits, lowest first, with the top bit set on
    // all but the last. For 1000 the rest is 873 = 6 * 128 + 105, which gives E9 06. At exactly
    // 127 the rest is 0 and still takes a byte.
    struct Case {
        std::size_t length;
        Bytes prefix;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {126, {0x7E}},
        {127, {0x7F, 0x00}},
        {128, {0x7F, 0x01}},
        {254, {0x7F, 0x7F}},
        {255, {0x7F, 0x80, 0x01}},
        {1000, {0x7F, 0xE9, 0x06}},
        {100000, {0x7F, 0xA1, 0x8C, 0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string value(c.length, 'v');
        Bytes block{0xAA};  // appends, keeps what is there
        hpack_write_string(block, value);
        // Has to hold before the slices below are taken, since their iterators are computed from
        // the expected sizes. The 1 is the 0xAA already in the block.
        ASSERT_EQ(block.size(), 1 + c.prefix.size() + c.length);
        EXPECT_EQ(block[0], 0xAA);
        EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 1 + std::ptrdiff_t(c.prefix.size())), c.prefix);
        EXPECT_EQ(std::string(block.end() - std::ptrdiff_t(c.length), block.end()), value);
    }
}

TEST(HpackWriteString, HeaderBlockIsLiteralFieldsInRequestOrder) {
    const Bytes block = screenshot_header_block(8554, "tok");
    Bytes expected;
    // Builds one literal field without indexing and with a new name: 0x00, then name and value,
    // each after its length. The single length byte is correct only below 127, and the longest
    // string here, the path, has 62 characters. A longer one would need the multi-byte form.
    auto field = [&](std::string_view name, std::string_view value) {
        expected.push_back(0x00);
        expected.push_back(std::uint8_t(name.size()));
        expected.insert(expected.end(), name.begin(), name.end());
        expected.push_back(std::uint8_t(value.size()));
        expected.insert(expected.end(), value.begin(), value.end());
    };
    // HTTP/2 requires the names starting with a colon to come before the ordinary ones, so the
    // order of these calls is part of what is checked.
    field(":method", "POST");
    field(":scheme", "http");
    field(":path", "/android.emulation.control.EmulatorController/streamScreenshot");
    field(":authority", "127.0.0.1:8554");
    field("content-type", "application/grpc");
    field("te", "trailers");
    field("authorization", "Bearer tok");
    EXPECT_EQ(block, expected);
}

TEST(HpackWriteString, LongTokenUsesTheMultiByteLength) {
    // "Bearer " + 120 characters = 127 bytes: 7F 00.
    const std::string token(120, 't');
    const Bytes block = screenshot_header_block(1, token);
    // Only the end of the block is compared, because authorization is the last field. The port and
    // the other headers play no part here.
    const Bytes tail = cat({{0x00, 13}, bytes_of("authorization"), {0x7F, 0x00}, bytes_of("Bearer " + token)});
    ASSERT_GE(block.size(), tail.size());
    EXPECT_EQ(Bytes(block.end() - std::ptrdiff_t(tail.size()), block.end()), tail);
}

// ---------------------------------------------------------------- request

Bytes expected_opening(std::uint16_t port, std::string_view token) {
    // The block comes from the function under test, so the request tests check the framing around
    // it. Its contents are pinned by the header block test above.
    const Bytes block = screenshot_header_block(port, token);
    // The client preface is followed by SETTINGS with a 12-byte payload: initial window size
    // 0x01000000 (16 MiB) and maximum frame size 0x00100000 (1 MiB). Next comes WINDOW_UPDATE on
    // stream 0, adding 0x04000000 (64 MiB) for the whole connection. HEADERS on stream 1 carries
    // END_HEADERS (0x04) but not END_STREAM, because the DATA frame is still to come. Its top
    // length byte is fixed at 0, which holds for blocks under 65536 bytes.
    return cat({bytes_of("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
                {0x00, 0x00, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
                {0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00},
                {0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00},
                {0x00, std::uint8_t(block.size() >> 8), std::uint8_t(block.size()), 0x01, 0x04, 0x00, 0x00,
                 0x00, 0x01},
                block});
}

TEST(ScreenshotRequest, BytesForMaxSize960) {
    // 960 = 7 * 128 + 64, so as a varint it is C0 07. It appears twice, under tags 0x18 (field 3)
    // and 0x20 (field 4).
    EXPECT_EQ(image_format_request(960), (Bytes{0x08, 0x01, 0x18, 0xC0, 0x07, 0x20, 0xC0, 0x07, 0x28, 0x00}));
    // The DATA frame has length 15: five bytes of gRPC prefix plus the 10-byte message. Its flag
    // 0x01 is END_STREAM, which closes the request side. The prefix is a zero compression flag and
    // the message length as four big-endian bytes.
    const Bytes expected = cat({expected_opening(8554, "secret"),
                                {0x00, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
                                {0x00, 0x00, 0x00, 0x00, 0x0A},
                                {0x08, 0x01, 0x18, 0xC0, 0x07, 0x20, 0xC0, 0x07, 0x28, 0x00}});
    EXPECT_EQ(screenshot_request(8554, "secret", 960), expected);
}

TEST(ScreenshotRequest, BytesForMaxSize0AskForNoSize) {
    // Fields 3 and 4 are left out rather than sent as zero, while field 5 is written although its
    // value is 0. The message shrinks to 4 bytes and the DATA frame to 5 + 4 = 9.
    EXPECT_EQ(image_format_request(0), (Bytes{0x08, 0x01, 0x28, 0x00}));
    const Bytes expected = cat({expected_opening(8554, "secret"),
                                {0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
                                {0x00, 0x00, 0x00, 0x00, 0x04, 0x08, 0x01, 0x28, 0x00}});
    EXPECT_EQ(screenshot_request(8554, "secret", 0), expected);
}

TEST(WriteH2Frame, HeaderThenPayloadEachWhole) {
    std::vector<Bytes> writes;
    auto send = [&](std::span<const std::uint8_t> b) -> Status {
        // Each call is stored as its own entry, so the test sees how the frame was split into
        // writes and not just the joined bytes.
        writes.emplace_back(b.begin(), b.end());
        return {};
    };
    ASSERT_TRUE(h2::write_h2_frame(send, h2::ping, h2::flag_ack, 0, Bytes{1, 2, 3}));
    ASSERT_TRUE(h2::write_h2_frame(send, h2::settings, h2::flag_ack, 0, {}));
    ASSERT_EQ(writes.size(), 3u);  // an empty payload is not written
    EXPECT_EQ(writes[0], (Bytes{0, 0, 3, 6, 1, 0, 0, 0, 0}));
    EXPECT_EQ(writes[1], (Bytes{1, 2, 3}));
    EXPECT_EQ(writes[2], (Bytes{0, 0, 0, 4, 1, 0, 0, 0, 0}));

    // The sender's error has to reach the caller with its text unchanged.
    auto failing = [](std::span<const std::uint8_t>) -> Status { return err("Broken pipe (os error 32)"); };
    auto s = h2::write_h2_frame(failing, h2::ping, 0, 0, Bytes{1});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Broken pipe (os error 32)");
}

// ---------------------------------------------------------------- varint

TEST(ReadVarint, Table) {
    const std::uint64_t max = ~std::uint64_t(0);
    // An empty value means the read must fail. The end position is checked in that case too: a
    // failed read leaves the position after the bytes it consumed, at most ten. AC 02 reads as 44
    // + 2 * 128 = 300. The tenth byte lands at bit 63, so just its lowest bit counts: 0x7F there
    // still gives the maximum and 0x02 adds nothing, but a set continuation bit makes the read
    // fail.
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t start;
        std::optional<std::uint64_t> value;
        std::size_t end;
    } cases[] = {
        {"zero", {0x00}, 0, 0, 1},
        {"one byte", {0x7F}, 0, 127, 1},
        {"two bytes", {0xAC, 0x02}, 0, 300, 2},
        {"from an offset", {0x05, 0x96, 0x01, 0x33}, 1, 150, 3},
        {"empty", {}, 0, std::nullopt, 0},
        {"ends inside", {0x80}, 0, std::nullopt, 1},
        {"ends inside after several", {0xFF, 0xFF, 0xFF}, 0, std::nullopt, 3},
        {"ten bytes, maximum", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0, max, 10},
        {"tenth byte gives only bit 63", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, max, 10},
        {"tenth byte even", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 0, 0, 10},
        {"padded zero", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 10},
        {"tenth byte continues", Bytes(10, 0xFF), 0, std::nullopt, 10},
        {"eleven bytes read no further", Bytes(11, 0xFF), 0, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t pos = c.start;
        EXPECT_EQ(read_varint(c.bytes, pos), c.value);
        EXPECT_EQ(pos, c.end);
    }
}

TEST(WriteVarint, RoundTrips) {
    // The values sit on both sides of the one-byte limit (127 and 128) and reach up to the full
    // ten bytes; 1 << 35 takes six.
    for (std::uint64_t v : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(127), std::uint64_t(128),
                            std::uint64_t(960), std::uint64_t(1) << 35, ~std::uint64_t(0)}) {
        Bytes b;
        write_varint(b, v);
        std::size_t pos = 0;
        EXPECT_EQ(read_varint(b, pos), v);
        // The reader must use up exactly what the writer produced; a leftover byte would shift
        // every field that follows in a real message.
        EXPECT_EQ(pos, b.size());
    }
}

// ---------------------------------------------------------------- Image

// A protobuf writer for test messages.
struct Pb {
    // Callers chain the methods on a temporary and copy this member out at the end. Binding a
    // reference to it instead would dangle once the statement ends.
    Bytes b;
    // Writes a tag alone. Followed by raw(), it allows wire types the other methods do not offer,
    // and values that are cut short or malformed.
    Pb& tag(std::uint64_t field, unsigned wire) {
        write_varint(b, (field << 3) | wire);
        return *this;
    }
    Pb& varint(std::uint64_t field, std::uint64_t v) {
        tag(field, 0);
        write_varint(b, v);
        return *this;
    }
    // Wire type 2: the length is always the true one here, so cases with a wrong length use tag()
    // and raw() instead.
    Pb& bytes(std::uint64_t field, const Bytes& v) {
        tag(field, 2);
        write_varint(b, v.size());
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Pb& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// The values wrap at 256. The table below checks just the size and place of the pixels, so their
// content does not matter there.
Bytes pixels(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 7);
    return p;
}

// Inside the nested format, width is field 3 and height is field 4. In the image message itself
// they are fields 2 and 3, so field 3 means a different thing at each level.
Bytes format(std::uint64_t w, std::uint64_t h) { return Pb{}.varint(1, 1).varint(3, w).varint(4, h).varint(5, 0).b; }

// Width and height are settled separately. A nonzero value from the nested format wins wherever it
// stands in the message, otherwise the top-level field is used: format 0x2 with top-level 3x5
// gives 3x2. The two levels also differ in strictness. A group or a skip past the end inside the
// nested format merely ends that parse and keeps what was read, while the same at the top level
// rejects the message, even after a complete image.
TEST(DecodeImage, SizesAndFieldRules) {
    struct Case {
        const char* name;
        Bytes message;
        // Empty means the message must be rejected. Otherwise the pixel field must hold exactly
        // width * height * 4 bytes. That product needs more than 32 bits: 65537 * 16384 * 4 is
        // 2^32 + 65536, which would wrap to 65536 and match the short buffer in the wrapping case.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    } cases[] = {
        {"top-level fields", Pb{}.varint(2, 2).varint(3, 3).bytes(4, pixels(24)).b, std::pair{2u, 3u}},
        {"nested format wins", Pb{}.bytes(1, format(540, 1080)).varint(2, 1080).varint(3, 2160)
                                   .bytes(4, pixels(540 * 1080 * 4)).b, std::pair{540u, 1080u}},
        {"nested format after the fields still wins",
         Pb{}.varint(2, 9).varint(3, 9).bytes(1, format(2, 2)).bytes(4, pixels(16)).b, std::pair{2u, 2u}},
        {"format width 0 falls back", Pb{}.bytes(1, format(0, 2)).varint(2, 3).varint(3, 5)
                                          .bytes(4, pixels(24)).b, std::pair{3u, 2u}},
        {"first top-level width counts", Pb{}.varint(2, 2).varint(2, 5).varint(3, 1).bytes(4, pixels(8)).b,
         std::pair{2u, 1u}},
        {"later image replaces", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(3)).bytes(4, pixels(4)).b,
         std::pair{1u, 1u}},
        {"width read as its low 32 bits", Pb{}.varint(2, (std::uint64_t(1) << 32) | 2).varint(3, 1)
                                              .bytes(4, pixels(8)).b, std::pair{2u, 1u}},
        {"other fields skipped by wire type",
         Pb{}.varint(5, 77).tag(6, 1).raw(Bytes(8, 1)).bytes(7, {1, 2}).tag(8, 5).raw(Bytes(4, 2))
             .varint(2, 1).varint(3, 1).bytes(4, pixels(4)).b, std::pair{1u, 1u}},
        {"known field with another wire type skipped",
         Pb{}.tag(2, 5).raw(Bytes(4, 9)).bytes(3, {1}).bytes(1, format(1, 1)).bytes(4, pixels(4)).b,
         std::pair{1u, 1u}},
        {"nested parse keeps what it read before a group",
         Pb{}.bytes(1, Pb{}.varint(3, 2).varint(4, 1).tag(9, 3).varint(3, 7).b).bytes(4, pixels(8)).b,
         std::pair{2u, 1u}},
        {"nested parse stops at a skip past its end",
         Pb{}.bytes(1, Pb{}.varint(3, 1).varint(4, 1).tag(9, 1).raw({1, 2}).b).bytes(4, pixels(4)).b,
         std::pair{1u, 1u}},
        {"nested height 0 never overwrites a valid height",
         Pb{}.varint(2, 5).varint(3, 1).bytes(1, format(2, 0)).bytes(4, pixels(8)).b, std::pair{2u, 1u}},
        {"nested fields with another wire type are not read as numbers",
         Pb{}.bytes(1, Pb{}.tag(3, 5).raw({2, 0, 0, 0}).tag(4, 1).raw({3, 0, 0, 0, 0, 0, 0, 0}).b)
             .varint(2, 1).varint(3, 1).bytes(4, pixels(4)).b, std::pair{1u, 1u}},
        {"empty message", {}, std::nullopt},
        {"width without height", Pb{}.bytes(1, format(2, 0)).varint(2, 2).bytes(4, pixels(8)).b, std::nullopt},
        {"empty pixel field", Pb{}.varint(2, 1).varint(3, 0).bytes(4, {}).b, std::nullopt},
        {"fixed64 with only 7 bytes left",
         Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 1).raw(Bytes(7, 1)).b, std::nullopt},
        {"no height", Pb{}.varint(2, 2).bytes(4, pixels(8)).b, std::nullopt},
        {"no pixels", Pb{}.varint(2, 1).varint(3, 1).b, std::nullopt},
        {"one byte short", Pb{}.varint(2, 2).varint(3, 3).bytes(4, pixels(23)).b, std::nullopt},
        {"one byte long", Pb{}.varint(2, 2).varint(3, 3).bytes(4, pixels(25)).b, std::nullopt},
        {"32-bit product wraps onto a short buffer",
         Pb{}.varint(2, 65537).varint(3, 16384).bytes(4, pixels(65536)).b, std::nullopt},
        {"start group", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 3).b, std::nullopt},
        {"end group", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 4).b, std::nullopt},
        {"wire type 6", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 6).b, std::nullopt},
        {"wire type 7", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 7).b, std::nullopt},
        {"cut tag", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).raw({0x80}).b, std::nullopt},
        {"cut value", Pb{}.varint(3, 1).bytes(4, pixels(4)).tag(2, 0).raw({0x81}).b, std::nullopt},
        {"image length past the end", Pb{}.varint(2, 1).varint(3, 1).tag(4, 2).raw({0x05, 1, 2, 3, 4}).b,
         std::nullopt},
        {"huge length", Pb{}.varint(2, 1).varint(3, 1).tag(4, 2).raw(Bytes(9, 0xFF)).raw({0x01}).b,
         std::nullopt},
        {"nested length past the end", Pb{}.tag(1, 2).raw({0x10, 0x18, 0x01}).b, std::nullopt},
        {"fixed64 past the end", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 1).raw({1, 2}).b,
         std::nullopt},
        {"fixed32 past the end", Pb{}.varint(2, 1).varint(3, 1).bytes(4, pixels(4)).tag(9, 5).raw({1}).b,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.message);
        // Stops the test on a mismatch, so past the next line both optionals are known to hold a
        // value and can be dereferenced.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (!image) continue;
        EXPECT_EQ(image->width, c.size->first);
        EXPECT_EQ(image->height, c.size->second);
        // The cast makes the whole product std::size_t. The size is asserted before the range
        // checks below, which rely on it.
        ASSERT_EQ(image->pixels.size(), std::size_t(c.size->first) * c.size->second * 4);
        // The pixels are the bytes of the message itself, not a copy.
        EXPECT_GE(image->pixels.data(), c.message.data());
        EXPECT_LE(image->pixels.data() + image->pixels.size(), c.message.data() + c.message.size());
    }
}

TEST(DecodeImage, PixelsAreTheLastImageField) {
    // Both images have the right size for 1x1, so the size check cannot tell them apart and the
    // content has to show which one was kept.
    const Bytes first(4, 0x11), second(4, 0x22);
    const Bytes m = Pb{}.varint(2, 1).varint(3, 1).bytes(4, first).bytes(4, second).b;
    auto image = decode_image(m);
    ASSERT_TRUE(image);
    EXPECT_EQ(Bytes(image->pixels.begin(), image->pixels.end()), second);
}

}  // namespace
}  // namespace orvane
