#pragma once
// The IEEE-754 total order of floating-point numbers (-NaN < -inf < ... < -0
// < +0 < ... < +inf < +NaN), for sorts that must place every value, NaN and
// negative zero included, the same way on every run.

#include <bit>
#include <cstdint>

namespace rix::project {

// A key whose signed integer order is the total order of the value.
constexpr std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

constexpr bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }
constexpr bool total_order_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// Ascending with every NaN after every number (whatever its sign) and NaNs
// equal among themselves: a strict weak order for sorting keyframe times,
// where a NaN would otherwise break the sort's ordering rule.
constexpr bool nan_last_less(double a, double b) {
  if (a != a) return false;
  return b != b || a < b;
}

}  // namespace rix::project
