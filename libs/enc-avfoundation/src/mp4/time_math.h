#pragma once
// Duration arithmetic of the encoder's timeline: saturating at zero below and
// at the largest duration above, and truncation to whole microseconds.

#include <cstdint>

#include "rix/timestamp/duration.h"

namespace rix::enc_avfoundation::mp4::detail {

using timestamp::Duration;
using u128 = unsigned __int128;

inline Duration from_nanos128(u128 ns) {
  const u128 secs = ns / 1'000'000'000U;
  if (secs > UINT64_MAX) return Duration::max();
  return Duration::from_secs_nanos(static_cast<std::uint64_t>(secs), static_cast<std::uint64_t>(ns % 1'000'000'000U));
}
inline Duration sub_or_zero(Duration a, Duration b) { return a <= b ? Duration::zero() : from_nanos128(a.as_nanos() - b.as_nanos()); }
inline Duration add(Duration a, Duration b) { return from_nanos128(a.as_nanos() + b.as_nanos()); }
inline Duration trunc_micros(Duration d) { return from_nanos128(d.as_nanos() / 1000 * 1000); }
inline std::int64_t whole_micros(Duration d) {
  const u128 us = d.as_nanos() / 1000;
  return us > static_cast<u128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(us);
}

}  // namespace rix::enc_avfoundation::mp4::detail
