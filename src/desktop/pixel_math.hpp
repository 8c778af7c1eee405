// Conversions of computed window geometry to the shell's integer pixels:
// rounding half away from zero or truncating, saturating at the target
// type's limits, a value that is not a number becoming 0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::pixels {

template <class Int>
Int saturate(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

template <class Int>
Int saturate(std::int64_t v) {
    return static_cast<Int>(std::clamp<std::int64_t>(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
}

template <class Int>
Int round(double v) { return saturate<Int>(std::round(v)); }

template <class Int>
Int trunc(double v) { return saturate<Int>(std::trunc(v)); }

template <class Int>
Int ceil(double v) { return saturate<Int>(std::ceil(v)); }

// Minimum and maximum that ignore an operand that is not a number.
inline double min(double a, double b) { return std::fmin(a, b); }
inline double max(double a, double b) { return std::fmax(a, b); }

// v held within lo..max(lo, hi): the lower edge wins when the range is empty.
inline std::int64_t clamp_low_wins(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::max(lo, std::min(v, std::max(lo, hi)));
}

}  // namespace orvane::pixels
