/*
 * Computes download percentages, speed and failure texts from values the caller passes in. Sums
 * and products stop at the 64-bit maximum, so huge counts cannot wrap round to a small figure.
 * SpeedMeter is the one part with state: start sets the baseline, and update measures against it.
 */
#include "android/download_meter.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "android/process_helpers.hpp"

namespace orvane {

namespace {
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
}

// Comparing with kMax - b finds the overflow without performing it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // The test for zero protects the division.
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

std::uint8_t component_percent(std::uint64_t n, std::uint64_t size) {
    if (size == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(saturating_mul(n, 100) / size, 100));
}

std::uint8_t overall_percent(std::uint64_t done_bytes, std::uint64_t n, std::uint64_t total_bytes,
                             std::uint8_t percent) {
    if (total_bytes == 0) return percent;
    // Capping at the total keeps the figure at 100 or below when more bytes are on disk than were
    // announced.
    std::uint64_t have = std::min(saturating_add(done_bytes, n), total_bytes);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(saturating_mul(have, 100) / total_bytes, 100));
}

std::uint8_t finished_overall_percent(std::uint64_t have_bytes, std::uint64_t total_bytes) {
    if (total_bytes == 0) return 100;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(saturating_mul(have_bytes, 100) / total_bytes, 100));
}

std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    if (elapsed.count() <= 0) return 0;
    double rate = static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count();
    // 2^64 as a double; anything at or past it does not fit.
    if (!(rate < 18446744073709551616.0)) return kMax;
    if (rate <= 0) return 0;
    return static_cast<std::uint64_t>(rate);
}

void SpeedMeter::start(std::uint64_t bytes_on_disk, TimePoint now) {
    last_bytes_ = bytes_on_disk;
    last_time_ = now;
    speed_ = 0;
}

std::uint64_t SpeedMeter::update(std::uint64_t bytes_on_disk, TimePoint now) {
    auto elapsed = now - last_time_;
    // An early poll leaves the baseline alone, so its bytes count in the next full sample.
    if (elapsed < sample_interval) return speed_;
    // A file that shrank, for instance after a restart, counts as no progress; an unsigned
    // difference would wrap.
    std::uint64_t added = bytes_on_disk > last_bytes_ ? bytes_on_disk - last_bytes_ : 0;
    // A speed of 0 takes the sample as it is. Otherwise a sample of 1000 after 500 gives (3000 +
    // 1000) / 5 = 800.
    std::uint64_t sample = bytes_per_second(added, elapsed);
    // 3 * sample + 2 * speed cannot overflow once both are below 2^61; past
    // that the speed is meaningless anyway and saturates.
    speed_ = speed_ == 0 ? sample : saturating_add(saturating_mul(sample, 3), saturating_mul(speed_, 2)) / 5;
    last_bytes_ = bytes_on_disk;
    last_time_ = now;
    return speed_;
}

std::string download_failure_text(std::optional<int> code, int signal, std::string_view err_bytes) {
    std::string text = lossy_utf8(err_bytes);
    // Lossy conversion changes invalid bytes, so equality shows that the input was valid UTF-8.
    if (text == err_bytes) {
        auto trimmed = trim_white_space(text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    char num[32];
    if (!code) {
        std::snprintf(num, sizeof num, "signal %d", signal);
    } else if (*code < 0) {
        std::snprintf(num, sizeof num, "0x%" PRIx32, static_cast<std::uint32_t>(*code));
    } else {
        std::snprintf(num, sizeof num, "%d", *code);
    }
    return std::string("下载失败（") + num + "）";
}

}  // namespace orvane
