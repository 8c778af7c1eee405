// The time limits of hashing and unpacking a downloaded zip: a component of
// the built-in manifest must fit them on a slow disk.
#include <gtest/gtest.h>

#include "android/sdk_download.hpp"

namespace orvane {
namespace {

using std::chrono::milliseconds;

// Milliseconds that `bytes` of reading or writing take at `bytes_per_second`.
milliseconds io_time(std::uint64_t bytes, std::uint64_t bytes_per_second) {
    return milliseconds(static_cast<std::int64_t>(bytes * 1000 / bytes_per_second));
}

// Every component of every plan (Windows rows, the ones users download) on a
// disk doing 10 MB/s: hashing reads the zip once; unpacking reads it and
// writes up to four times its size.
TEST(DownloadLimits, EveryComponentFitsOnASlowDisk) {
    constexpr std::uint64_t disk = 10'000'000;
    DownloadEnv env;
    for (AndroidImage image : sdk_images) {
        for (const Archive& a : sdk_download_plan(image, windows_sdk_host)) {
            SCOPED_TRACE(a.label);
            EXPECT_GT(verify_time_limit(env, a.size), io_time(a.size, disk));
            EXPECT_GT(unpack_time_limit(env, a.size), io_time(5 * a.size, disk));
        }
    }
}

TEST(DownloadLimits, GrowWithTheSizeFromTheirBase) {
    DownloadEnv env;
    env.verify_limit_base = milliseconds(500);
    env.verify_bytes_per_second = 2'000'000;
    env.unpack_limit_base = milliseconds(700);
    env.unpack_bytes_per_second = 1'000'000;
    struct Case {
        std::uint64_t size;
        milliseconds verify;
        milliseconds unpack;
    };
    for (const Case& c : {Case{0, milliseconds(500), milliseconds(700)},
                          Case{1'000'000, milliseconds(1000), milliseconds(1700)},
                          // 1.56 GB, the Android 14 image
                          Case{1'563'721'130, milliseconds(782'360), milliseconds(1'564'421)},
                          // A size no disk will see is capped, not wrapped round.
                          Case{~std::uint64_t{0}, milliseconds(500 + 31'536'000'000),
                               milliseconds(700 + 31'536'000'000)}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(verify_time_limit(env, c.size), c.verify);
        EXPECT_EQ(unpack_time_limit(env, c.size), c.unpack);
    }
}

}  // namespace
}  // namespace orvane
