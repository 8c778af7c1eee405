#include "android/download_meter.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "android/sdk_download.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(DownloadPercent, Table) {
    struct Case {
        std::uint64_t done, n, size, total;
        int percent, overall;
    };
    const Case cases[] = {
        // 100- and 300-byte components, the first done, 150 bytes of the second.
        {100, 150, 300, 400, 50, 62},
        {0, 0, 300, 400, 0, 0},
        {0, 300, 300, 300, 100, 100},
        {0, 5, 0, 0, 0, 0},                 // an empty component: percent 0, overall follows it
        {0, 0, 10, 0, 0, 0},                // nothing to fetch at all
        // Sums and products saturate instead of wrapping (a saturated
        // product over a huge size is a small figure, never a wrong large one).
        {kMax, kMax, kMax, kMax, 1, 1},
        {kMax - 1, 10, 20, kMax, 50, 1},
        {0, kMax / 50, kMax, kMax, 1, 1},    // n * 100 saturates but stays a fraction of a huge size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " + " << c.n << " of " << c.size << " / " << c.total);
        auto percent = component_percent(c.n, c.size);
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(overall_percent(c.done, c.n, c.total, percent), c.overall);
    }
}

TEST(DownloadPercent, FinishedComponent) {
    EXPECT_EQ(finished_overall_percent(100, 400), 25);
    EXPECT_EQ(finished_overall_percent(400, 400), 100);
    EXPECT_EQ(finished_overall_percent(0, 0), 100);
    EXPECT_EQ(finished_overall_percent(kMax, 3), 100);
    EXPECT_EQ(saturating_add(kMax, 1), kMax);
    EXPECT_EQ(saturating_mul(kMax / 2, 3), kMax);
}

TEST(DownloadSpeed, BytesPerSecond) {
    EXPECT_EQ(bytes_per_second(1000, 1s), 1000u);
    EXPECT_EQ(bytes_per_second(1000, 600ms), 1666u);  // truncated
    EXPECT_EQ(bytes_per_second(5, 0ns), 0u);
    EXPECT_EQ(bytes_per_second(5, -1s), 0u);
    EXPECT_EQ(bytes_per_second(kMax, 1ns), kMax);
}

// Speed sampling on an injected clock: samples at most every 600 ms, the
// first sample taken as it is, later ones smoothed 3:2.
TEST(DownloadSpeed, SamplesAndSmooths) {
    SpeedMeter::TimePoint t0{};
    SpeedMeter m;
    m.start(5000, t0);  // bytes resumed from an earlier attempt
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t bytes;
        std::uint64_t speed;
    };
    const Step steps[] = {
        {0ms, 5000, 0},        // the first record, right after the start
        {250ms, 5500, 0},      // no sample before 600 ms
        {599ms, 5900, 0},
        {1000ms, 6000, 1000},  // first sample as it is; only the 1000 new bytes count
        {1250ms, 9000, 1000},  // no sample 250 ms after the last one
        {2000ms, 8000, 1600},  // sample 2000 -> (3 * 2000 + 2 * 1000) / 5
        {3000ms, 100, 640},    // a shrunken file samples 0 -> (0 + 2 * 1600) / 5
    };
    for (const auto& s : steps) EXPECT_EQ(m.update(s.bytes, t0 + s.at), s.speed) << s.at.count();
}

TEST(DownloadFailureText, Table) {
    struct Case {
        std::optional<int> code;
        int signal;
        std::string err;
        std::string want;
    };
    const Case cases[] = {
        {22, 0, "", "下载失败（22）"},
        {22, 0, "  \r\n", "下载失败（22）"},
        {6, 0, "curl: (6) Could not resolve host: x\n", "curl: (6) Could not resolve host: x"},
        {7, 0, "\xff\xfe broken", "下载失败（7）"},  // not UTF-8 counts as empty
        {static_cast<int>(0xC0000005u), 0, "", "下载失败（0xc0000005）"},
        {std::nullopt, 9, "", "下载失败（signal 9）"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_failure_text(c.code, c.signal, c.err), c.want) << c.want;
}

TEST(DownloadProgressJson, KeysInRecordOrder) {
    EXPECT_EQ(download_progress_json(std::nullopt), "null");
    DownloadProgress p{"Android 11 Google APIs (32/64位兼容)", "downloading", 50, 150, 300, 62, kMax};
    EXPECT_EQ(download_progress_json(p),
              "{\"label\":\"Android 11 Google APIs (32/64位兼容)\",\"phase\":\"downloading\",\"percent\":50,"
              "\"downloaded\":150,\"total\":300,\"overall_percent\":62,\"speed_bps\":18446744073709551615}");
    p.label = "a\"b\\c";
    EXPECT_NE(download_progress_json(p).find("\"a\\\"b\\\\c\""), std::string::npos);
}

TEST(ComponentSources, MirrorFirstOnlyUnderTheOfficialBase) {
    const std::string official = "https://dl.example/android/repository/";
    const std::string mirror = "https://mirror.example/AndroidSDK/";
    Archive a;
    a.url = official + "sys-img/google_apis/x86_64-34_r14.zip";
    EXPECT_EQ(component_sources(a, official, mirror),
              (std::vector<std::string>{mirror + "sys-img/google_apis/x86_64-34_r14.zip", a.url}));
    a.url = "https://elsewhere.example/android/repository/x.zip";
    EXPECT_EQ(component_sources(a, official, mirror), std::vector<std::string>{a.url});

    EXPECT_EQ(component_zip_path("/sdk", a), os::Path("/sdk") / "x.zip");
    a.url = "no-slash.zip";
    EXPECT_EQ(component_zip_path("/sdk", a), os::Path("/sdk") / "no-slash.zip");
}

}  // namespace
}  // namespace orvane
