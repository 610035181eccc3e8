#pragma once
// Clamping conversions and saturating integer arithmetic.

#include <cmath>
#include <cstdint>

namespace rix::timestamp::detail {

// Negative or NaN gives 0; at or above 2^64 gives UINT64_MAX; else truncated.
inline uint64_t f64_to_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 0x1p64) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

// NaN gives 0; at or above 2^63 gives INT64_MAX; at or below -2^63 INT64_MIN.
inline int64_t f64_to_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63) return INT64_MAX;
  if (x <= -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(x);
}

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline void sat_inc(uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

// |a - b|, exact: the difference of two signed 64-bit values fits unsigned.
inline uint64_t abs_diff(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace rix::timestamp::detail
