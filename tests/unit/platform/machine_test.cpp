// Processor count, installed memory, random bytes.
#include <gtest/gtest.h>

#include <array>

#include "platform/os.hpp"

namespace orvane::os {
namespace {

TEST(Machine, ProcessorCountAndMemory) {
    EXPECT_GE(processor_count(), 1u);
    auto mem = installed_memory_bytes();
    ASSERT_TRUE(mem.has_value());
    EXPECT_GE(*mem, 64ull * 1024 * 1024);
    (void)firmware_virtualization_enabled();  // answers either way without failing
}

TEST(Machine, RandomBytesDiffer) {
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(random_bytes(a).ok());
    ASSERT_TRUE(random_bytes(b).ok());
    EXPECT_NE(a, b);
    std::vector<std::uint8_t> big(1 << 20);
    ASSERT_TRUE(random_bytes(big).ok());
    EXPECT_NE(std::count(big.begin(), big.end(), 0), static_cast<long>(big.size()));
    EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()).ok());
}

}  // namespace
}  // namespace orvane::os
