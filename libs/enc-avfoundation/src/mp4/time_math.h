#pragma once
// Duration arithmetic of the encoder's timeline: truncation to whole
// microseconds (the timeline's unit). Sums and differences saturate through
// Duration's own saturating_add and saturating_sub.

#include <cstdint>

#include "rix/base/saturate.h"
#include "rix/timestamp/duration.h"

namespace rix::enc_avfoundation::mp4::detail {

using timestamp::Duration;
using u128 = unsigned __int128;

inline Duration trunc_micros(Duration d) { return Duration::from_nanos128(d.as_nanos() / 1000 * 1000); }
inline std::int64_t whole_micros(Duration d) { return saturate_cast<std::int64_t>(d.as_nanos() / 1000); }

}  // namespace rix::enc_avfoundation::mp4::detail
