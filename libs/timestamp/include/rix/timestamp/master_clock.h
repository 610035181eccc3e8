#pragma once
// The master clock of a recording and the per-source mapping onto it.
//
// Screen, camera and audio sources stamp their samples on clocks that need not
// agree. Each source keeps a SourceClockState and passes every sample through
// remap(), which yields the sample's time on the master clock: sources within
// the sync window of master time pass unchanged, others get an offset decided
// by their first sample outside the window, small gaps and overlaps against
// the previous sample are closed, and a jump beyond 2 s re-anchors the offset.

#include <cstdint>

#include "rix/timestamp/clocks.h"
#include "rix/timestamp/timestamp.h"

namespace rix::timestamp {

// A source within this distance of master time runs on master time.
inline constexpr int64_t kSyncWindowNs = 2'000'000'000;
// A sample this close to where the previous one ended is snapped onto it.
inline constexpr int64_t kContinuityWindowNs = 70'000'000;
// A source jump beyond this, outside the sync window, sets a new offset.
inline constexpr int64_t kHardResetJumpNs = 2'000'000'000;

// The time origin of one recording, shared by all its sources.
struct MasterClock {
  Instant anchor_instant;  // the zero of master time
  Timestamps anchor;       // source times are measured from it
  // The rate in which the recording's audio timeline counts samples: the
  // mixer stamps its output in it.
  uint32_t sample_rate = 48'000;

  // A clock whose zero is the anchor's own uptime reading.
  static MasterClock starting_at(const Timestamps& anchor) { return MasterClock{anchor.instant, anchor}; }
};

enum class RemapKind {
  InSync,             // within the sync window; no offset, not moved
  OffsetEstablished,  // first sample outside the sync window set the offset
  Smoothed,           // moved onto (or toward) the previous sample's end
  HardReset,          // jumped more than 2 s outside the sync window
  OffsetApplied,      // outside the sync window, stored offset applied
};

struct RemapResult {
  uint64_t remapped_ns = 0;  // master time since anchor_instant, never negative
  int64_t source_ns = 0;     // the source time that was remapped
  RemapKind kind = RemapKind::InSync;
  friend bool operator==(const RemapResult&, const RemapResult&) = default;
};

// Per-source state, owned by one task; starts all zero.
struct SourceClockState {
  bool has_previous = false;
  int64_t expected_next_ns = 0;  // the previous sample's start plus duration
  int64_t offset_ns = 0;         // master time minus source time
  bool offset_set = false;
  // Event counters; they stop at UINT64_MAX instead of wrapping.
  uint64_t remaps = 0;
  uint64_t in_sync = 0;
  uint64_t smoothed = 0;
  uint64_t hard_resets = 0;
  uint64_t discontinuities = 0;

  // Maps one sample (its start and its duration) onto master time, reading
  // the uptime clock for master time now.
  RemapResult remap(const MasterClock& master, const Timestamp& timestamp, uint64_t duration_ns);
  // The same with master time now and the host timebase given.
  RemapResult remap(const MasterClock& master, const Timestamp& timestamp, uint64_t duration_ns, const Instant& now,
                    Timebase timebase);
};

}  // namespace rix::timestamp
