#pragma once
// Saturating arithmetic and conversions: where counts, sizes, positions and
// timestamps are computed from untrusted or unbounded inputs, a result that
// does not fit is clamped to the nearest value that does, never wrapped.
// Conversions from double: not a number gives 0, other values are truncated
// toward zero after clamping (round first for a rounded result).

#include <atomic>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace rix {

// a + b, clamped to T's range.
template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T r{};
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return std::numeric_limits<T>::max();
}

// a - b, clamped to T's range (0 for unsigned T when b > a).
template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T r{};
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return std::numeric_limits<T>::min();
}

// a * b, clamped to T's range.
template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T r{};
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>)
    return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

// Adds one unless the counter is at its largest value.
template <std::unsigned_integral T>
constexpr void saturating_increment(T& counter) {
  if (counter != std::numeric_limits<T>::max()) ++counter;
}
// The same on a counter shared between threads; the count after this step.
inline std::uint64_t saturating_increment(std::atomic<std::uint64_t>& counter) {
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur != top && !counter.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
  }
  return cur == top ? top : cur + 1;
}

// An integer of another type clamped into T's range. The source may be any
// unsigned type, the 128-bit one included, or a standard signed type.
template <std::integral T, typename U>
constexpr T saturate_cast(U v) {
  if constexpr (U(-1) > U(0)) {
    // Truncating T's largest value to a narrower U gives U's largest value.
    return v > static_cast<U>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max() : static_cast<T>(v);
  } else {
    if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  }
}

// A double as a signed 64-bit integer: at or above 2^63 the largest, at or
// below -2^63 the smallest, truncated otherwise.
constexpr std::int64_t saturate_to_i64(double v) {
  if (v != v) return 0;
  if (v >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (v <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A double as an unsigned 64-bit integer: negative values give 0, at or above
// 2^64 the largest, truncated otherwise.
constexpr std::uint64_t saturate_to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// round(v) (halves away from zero) as a signed 64-bit integer, saturated.
inline std::int64_t round_to_i64(double v) { return saturate_to_i64(std::round(v)); }

}  // namespace rix
