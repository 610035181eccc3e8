#pragma once
// A non-negative span of time: whole seconds plus nanoseconds below one
// second. Seconds are unsigned 64-bit, so a Duration reaches far beyond what a
// signed nanosecond count can hold; conversions to narrower forms saturate.

#include <compare>
#include <cstdint>

#include "rix/base/saturate.h"

namespace rix::timestamp {

using u128 = unsigned __int128;

class Duration {
 public:
  static constexpr uint32_t kNanosPerSec = 1'000'000'000;

  constexpr Duration() = default;

  static constexpr Duration zero() { return Duration(); }
  static constexpr Duration max() { return Duration(UINT64_MAX, kNanosPerSec - 1); }
  static constexpr Duration from_secs(uint64_t secs) { return Duration(secs, 0); }
  static constexpr Duration from_millis(uint64_t ms) {
    return Duration(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000);
  }
  static constexpr Duration from_micros(uint64_t us) {
    return Duration(us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000);
  }
  static constexpr Duration from_nanos(uint64_t ns) {
    return Duration(ns / kNanosPerSec, static_cast<uint32_t>(ns % kNanosPerSec));
  }
  // Seconds plus any number of nanoseconds; whole seconds among the
  // nanoseconds are carried, and the result saturates at max().
  static constexpr Duration from_secs_nanos(uint64_t secs, uint64_t nanos) {
    const uint64_t carry = nanos / kNanosPerSec;
    const auto rest = static_cast<uint32_t>(nanos % kNanosPerSec);
    if (secs > UINT64_MAX - carry) return max();
    return Duration(secs + carry, rest);
  }

  constexpr uint64_t secs() const { return secs_; }
  // A nanosecond count of any size, saturating at max().
  static constexpr Duration from_nanos128(u128 ns) {
    const u128 secs = ns / kNanosPerSec;
    if (secs > UINT64_MAX) return max();
    return Duration(static_cast<uint64_t>(secs), static_cast<uint32_t>(ns % kNanosPerSec));
  }

  constexpr uint32_t subsec_nanos() const { return nanos_; }
  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

  // The whole span in nanoseconds, exactly.
  constexpr u128 as_nanos() const { return u128(secs_) * kNanosPerSec + nanos_; }
  // The span in nanoseconds, UINT64_MAX when it does not fit.
  constexpr uint64_t saturating_nanos() const { return saturate_cast<uint64_t>(as_nanos()); }
  // This span plus another, saturating at max().
  constexpr Duration saturating_add(Duration other) const { return from_nanos128(as_nanos() + other.as_nanos()); }
  // This span minus another, zero when the other is longer.
  constexpr Duration saturating_sub(Duration other) const {
    return *this <= other ? zero() : from_nanos128(as_nanos() - other.as_nanos());
  }
  constexpr double as_secs_f64() const {
    return static_cast<double>(secs_) + static_cast<double>(nanos_) / static_cast<double>(kNanosPerSec);
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;

 private:
  constexpr Duration(uint64_t secs, uint32_t nanos) : secs_(secs), nanos_(nanos) {}

  uint64_t secs_ = 0;
  uint32_t nanos_ = 0;
};

}  // namespace rix::timestamp
