// The arithmetic of download progress: saturating byte counts, the percent
// figures and the smoothed speed. Pure values, no clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// min(n * 100 / size, 100) with a saturating product; 0 when size is 0.
std::uint8_t component_percent(std::uint64_t n, std::uint64_t size);
// Progress over the whole preparation while `n` bytes of the current component
// are on disk: min(min(done + n, total) * 100 / total, 100); `percent` when
// total is 0.
std::uint8_t overall_percent(std::uint64_t done_bytes, std::uint64_t n, std::uint64_t total_bytes,
                             std::uint8_t percent);
// min(have * 100 / total, 100) once the current component is complete and
// counted in `have`; 100 when total is 0.
std::uint8_t finished_overall_percent(std::uint64_t have_bytes, std::uint64_t total_bytes);

// Bytes per second from a byte count over an elapsed time, truncated; 0 for a
// zero or negative time, the maximum past the range.
std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// Speed of one download attempt: sampled at most every 600 ms and smoothed
// 3 (new sample) : 2 (previous value).
class SpeedMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds sample_interval{600};

    // Bytes already on disk when the attempt starts do not count as speed.
    void start(std::uint64_t bytes_on_disk, TimePoint now);
    // Called at every poll with the bytes now on disk; returns the current speed.
    std::uint64_t update(std::uint64_t bytes_on_disk, TimePoint now);
    std::uint64_t speed() const { return speed_; }

private:
    std::uint64_t last_bytes_ = 0;
    TimePoint last_time_{};
    std::uint64_t speed_ = 0;
};

// The error of a curl run that exited with `code`: its trimmed standard error
// when that is valid UTF-8 and not empty, else "下载失败（22）" (a code with the
// highest bit set in hex: "下载失败（0xc0000005）"). A child ended by a signal
// has no code: "下载失败（signal 9）".
std::string download_failure_text(std::optional<int> code, int signal, std::string_view err_bytes);

}  // namespace orvane
