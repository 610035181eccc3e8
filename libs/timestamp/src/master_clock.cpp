#include "rix/timestamp/master_clock.h"

#include <algorithm>
#include <cmath>

#include "rix/base/saturate.h"

namespace rix::timestamp {

namespace {

// |a - b|, exact: the difference of two signed 64-bit values fits unsigned.
uint64_t abs_diff(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

RemapResult SourceClockState::remap(const MasterClock& master, const Timestamp& timestamp, uint64_t duration_ns) {
  return remap(master, timestamp, duration_ns, Instant::now(), host_timebase());
}

RemapResult SourceClockState::remap(const MasterClock& master, const Timestamp& timestamp, uint64_t duration_ns,
                                    const Instant& now, Timebase timebase) {
  // Source time: where the sample lies on its own clock, from the anchor.
  const double secs = timestamp.signed_duration_since_secs(master.anchor, timebase);
  const int64_t s = std::isfinite(secs) ? saturate_to_i64(secs * 1e9) : 0;
  // Master time now. Beyond INT64_MAX ns (292 years) it saturates rather
  // than wrapping into a negative time.
  const uint64_t m_unsigned = now.duration_since(master.anchor_instant).saturating_nanos();
  const int64_t m = saturate_cast<int64_t>(m_unsigned);
  const int64_t len = saturate_cast<int64_t>(duration_ns);

  saturating_increment(remaps);
  const uint64_t drift = abs_diff(s, m);
  const bool outside_window = drift >= static_cast<uint64_t>(kSyncWindowNs);

  RemapKind kind;
  bool continuity = false;
  if (!outside_window) {
    offset_ns = 0;
    offset_set = true;
    saturating_increment(in_sync);
    kind = RemapKind::InSync;
    continuity = has_previous;
  } else if (!offset_set) {
    offset_ns = saturating_sub<int64_t>(m, s);
    offset_set = true;
    kind = RemapKind::OffsetEstablished;
  } else {
    kind = RemapKind::OffsetApplied;
    continuity = true;
  }

  int64_t start = s;
  if (continuity) {
    const uint64_t jump = abs_diff(expected_next_ns, s);
    if (outside_window && jump > static_cast<uint64_t>(kHardResetJumpNs)) {
      offset_ns = saturating_sub<int64_t>(m, s);
      saturating_increment(hard_resets);
      saturating_increment(discontinuities);
      kind = RemapKind::HardReset;
    } else if (jump < static_cast<uint64_t>(kContinuityWindowNs)) {
      // Late samples are pulled back onto the expected position; early
      // (overlapping) ones are pushed toward it by at most min(70 ms - L, L).
      const int64_t push = std::max<int64_t>(0, std::min(saturating_sub<int64_t>(kContinuityWindowNs, len), len));
      start = std::min(saturating_add<int64_t>(s, push), expected_next_ns);
      saturating_increment(smoothed);
      kind = RemapKind::Smoothed;
    }
  }

  const int64_t output = saturating_add<int64_t>(start, offset_ns);
  expected_next_ns = saturating_add<int64_t>(start, len);
  has_previous = true;
  return RemapResult{output < 0 ? 0 : static_cast<uint64_t>(output), s, kind};
}

}  // namespace rix::timestamp
