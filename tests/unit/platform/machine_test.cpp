// Processor count, installed memory, random bytes.
#include <thread>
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

// The start-up thread needs more stack than a default Windows thread (1 MiB):
// 6 MiB of locals must fit on an 8 MiB thread.
TEST(Machine, ThreadWithAChosenStackRunsAndIsJoined) {
    std::thread::id ran_on;
    unsigned long long sum = 0;
    auto r = orvane::os::run_thread_with_stack(8u << 20, [&] {
        ran_on = std::this_thread::get_id();
        volatile unsigned char big[6u << 20];
        for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = static_cast<unsigned char>(i >> 12);
        for (std::size_t i = 0; i < sizeof big; i += 4096) sum += big[i];
    });
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GT(sum, 0u);
}
