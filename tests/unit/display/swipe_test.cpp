// The swipe gesture: the ten touch messages for a size and a direction, and
// the fallback sizes while no input size is known.
#include <gtest/gtest.h>

#include "display/swipe.hpp"

namespace orvane {
namespace {

std::uint32_t be32(const TouchMessage& m, std::size_t at) {
    return (std::uint32_t(m[at]) << 24) | (std::uint32_t(m[at + 1]) << 16) | (std::uint32_t(m[at + 2]) << 8) | m[at + 3];
}
std::uint16_t be16(const TouchMessage& m, std::size_t at) { return std::uint16_t((m[at] << 8) | m[at + 1]); }

TEST(Swipe, TouchMessageLayout) {
    const TouchMessage m = touch_message(2, 0x0102030405060708ull, 0x11223344, 0x55667788, 0x99AA, 0xBBCC, 0xFFFF);
    const TouchMessage expected = {2,    2,    1,    2,    3,    4,    5,    6,    7,    8,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                   0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(m, expected);
}

struct SwipeCase {
    std::uint32_t width, height;
    std::int8_t direction;
    std::uint32_t x;
    std::vector<std::uint32_t> ys;  // down, eight moves, up
};

TEST(Swipe, Sequences) {
    const SwipeCase cases[] = {
        // The fourth move computes 719.5 and rounds up.
        {720, 1440, +1, 360, {1151, 1043, 935, 827, 720, 612, 504, 396, 288, 288}},
        {720, 1440, -1, 360, {288, 396, 504, 612, 720, 827, 935, 1043, 1151, 1151}},
        // 720.5 exactly: a half rounds away from zero.
        {720, 1442, +1, 360, {1153, 1045, 937, 829, 721, 612, 504, 396, 288, 288}},
        {721, 1442, -1, 360, {288, 396, 504, 612, 721, 829, 937, 1045, 1153, 1153}},
        // compact, sideways
        {1080, 540, +1, 540, {431, 391, 350, 310, 270, 229, 189, 148, 108, 108}},
        // any direction above 0 counts as +1, any other as -1
        {720, 1440, 100, 360, {1151, 1043, 935, 827, 720, 612, 504, 396, 288, 288}},
        {720, 1440, 0, 360, {288, 396, 504, 612, 720, 827, 935, 1043, 1151, 1151}},
        // Height 0: every y is 0.
        {720, 0, +1, 360, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Only the low 16 bits count.
        {65536 + 720, 65536 + 1440, +1, 360, {1151, 1043, 935, 827, 720, 612, 504, 396, 288, 288}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " dir " + std::to_string(c.direction));
        const auto msgs = swipe_messages(c.width, c.height, c.direction);
        std::vector<std::uint32_t> ys;
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            const auto& m = msgs[i];
            ys.push_back(be32(m, 14));
            EXPECT_EQ(m[0], 2);
            EXPECT_EQ(m[1], i == 0 ? 0 : i == 9 ? 1 : 2);  // down, moves, up
            EXPECT_EQ(be32(m, 2) , 0u);
            EXPECT_EQ(be32(m, 6), 2u);  // pointer id 2
            EXPECT_EQ(be32(m, 10), c.x);
            EXPECT_EQ(be16(m, 18), std::uint16_t(c.width));
            EXPECT_EQ(be16(m, 20), std::uint16_t(c.height));
            EXPECT_EQ(be16(m, 22), i == 9 ? 0 : 0xFFFF);
            EXPECT_EQ(be32(m, 24), 0u);
            EXPECT_EQ(be32(m, 28), 0u);
        }
        EXPECT_EQ(ys, c.ys);
    }
}

TEST(Swipe, FallbackSizes) {
    const struct {
        DisplayPreset preset;
        bool sideways;
        InputSize size;
    } cases[] = {
        {DisplayPreset::compact, false, {540, 1080}},  {DisplayPreset::compact, true, {1080, 540}},
        {DisplayPreset::balanced, false, {720, 1440}}, {DisplayPreset::balanced, true, {1440, 720}},
        {DisplayPreset::sharp, false, {1080, 2160}},   {DisplayPreset::sharp, true, {2160, 1080}},
    };
    for (const auto& c : cases) EXPECT_EQ(swipe_fallback_size(c.preset, c.sideways), c.size);
}

}  // namespace
}  // namespace orvane
