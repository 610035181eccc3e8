#pragma once
// Saturating conversions and sums used where sample counts and positions are
// computed from untrusted durations and timestamps.

#include <cmath>
#include <cstdint>
#include <limits>

namespace rix::audio::detail {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A double as a signed 64-bit integer, saturating; not a number becomes 0.
inline std::int64_t saturate_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A double as an unsigned 64-bit integer, saturating; negatives and not a
// number become 0.
inline std::uint64_t saturate_to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace rix::audio::detail
