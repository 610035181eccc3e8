#include "rix/timestamp/master_clock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace rix::timestamp {

void PrintTo(const RemapResult& r, std::ostream* os) {
  *os << "{remapped_ns=" << r.remapped_ns << " source_ns=" << r.source_ns << " kind=" << static_cast<int>(r.kind)
      << "}";
}

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;
constexpr Timebase kOneToOne{1, 1};

// Master and source times are given in nanoseconds from the anchor; the
// master time "now" is injected so every case is exact.
class RemapTest : public ::testing::Test {
 protected:
  const Timestamps anchor{Instant{1'000, 0}, SystemTime{1'700'000'000, 0}, MachAbsoluteTime{5'000'000'000'000}};
  const MasterClock master = MasterClock::starting_at(anchor);
  SourceClockState state;

  static Instant shift(Instant base, int64_t ns) {
    return ns >= 0 ? base + Duration::from_nanos(static_cast<uint64_t>(ns))
                   : base - Duration::from_nanos(static_cast<uint64_t>(-ns));
  }
  Timestamp source(int64_t ns) const { return shift(anchor.instant, ns); }

  RemapResult run(int64_t source_ns, int64_t master_ns, uint64_t len = 33 * kMs) {
    return state.remap(master, source(source_ns), len, shift(master.anchor_instant, master_ns), kOneToOne);
  }
};

RemapResult result(int64_t out, int64_t src, RemapKind kind) {
  return RemapResult{static_cast<uint64_t>(out), src, kind};
}

TEST_F(RemapTest, InSyncSourcesPassUnchangedAndSnapOntoTheirCadence) {
  EXPECT_EQ(run(1'500 * kMs, 1'500 * kMs), result(1'500 * kMs, 1'500 * kMs, RemapKind::InSync));
  const SourceClockState after_first = state;

  // About 2 s later: beyond the continuity window, still in sync.
  EXPECT_EQ(run(3'500 * kMs, 3'500 * kMs), result(3'500 * kMs, 3'500 * kMs, RemapKind::InSync));

  state = after_first;
  EXPECT_EQ(run(1'533 * kMs, 1'533 * kMs), result(1'533 * kMs, 1'533 * kMs, RemapKind::Smoothed));
  EXPECT_EQ(state.remaps, 2u);
  EXPECT_EQ(state.in_sync, 2u);
  EXPECT_EQ(state.smoothed, 1u);
  EXPECT_EQ(state.expected_next_ns, 1'566 * kMs);
  EXPECT_EQ(state.offset_ns, 0);
}

TEST_F(RemapTest, SourceBehindMasterGetsAnOffset) {
  EXPECT_EQ(run(0, 10 * kSec), result(10 * kSec, 0, RemapKind::OffsetEstablished));
  EXPECT_EQ(state.offset_ns, 10 * kSec);
  EXPECT_TRUE(state.offset_set);
  EXPECT_EQ(run(33 * kMs, 10'033 * kMs), result(10'033 * kMs, 33 * kMs, RemapKind::Smoothed));
  EXPECT_EQ(run(166 * kMs, 10'166 * kMs), result(10'166 * kMs, 166 * kMs, RemapKind::OffsetApplied));
  EXPECT_EQ(state.in_sync, 0u);
  EXPECT_EQ(state.smoothed, 1u);
  EXPECT_EQ(state.remaps, 3u);
}

TEST_F(RemapTest, ContinuityRuleClosesSmallGapsAndOverlaps) {
  // Source times are chosen so that the seconds-as-double measure converts
  // back to the exact nanosecond count (it truncates: 1.570 s gives 1 ns less).
  struct Case {
    std::string name;
    int64_t len_ms;
    int64_t second_start_ms;  // the first sample starts at 1,500 ms
    RemapKind kind;
    int64_t output_ms;
  };
  const std::vector<Case> cases = {
      {"exactly at the previous end", 33, 1'533, RemapKind::Smoothed, 1'533},
      {"30 ms late is pulled back", 33, 1'563, RemapKind::Smoothed, 1'533},
      {"68 ms late is pulled back", 33, 1'601, RemapKind::Smoothed, 1'533},
      {"70 ms late passes", 33, 1'603, RemapKind::InSync, 1'603},
      {"80 ms late passes", 33, 1'613, RemapKind::InSync, 1'613},
      {"overlap no longer than the push", 33, 1'523, RemapKind::Smoothed, 1'533},
      {"push limited to 70 ms minus duration", 60, 1'540, RemapKind::Smoothed, 1'550},
      {"long sample is not pushed", 100, 1'580, RemapKind::Smoothed, 1'580},
      {"long sample late is pulled back", 100, 1'630, RemapKind::Smoothed, 1'600},
      {"100 ms early passes", 33, 1'433, RemapKind::InSync, 1'433},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = SourceClockState{};
    const auto len = static_cast<uint64_t>(c.len_ms * kMs);
    run(1'500 * kMs, 1'500 * kMs, len);
    const RemapResult r = run(c.second_start_ms * kMs, c.second_start_ms * kMs, len);
    EXPECT_EQ(r, result(c.output_ms * kMs, c.second_start_ms * kMs, c.kind));
    EXPECT_EQ(state.expected_next_ns, (c.output_ms + c.len_ms) * kMs);
  }
}

TEST_F(RemapTest, JumpBeyondTwoSecondsOutsideTheWindowResetsTheOffset) {
  struct Case {
    std::string name;
    int64_t second_start_ns;  // the first sample covers [0, 500 ms) at master 10 s
    RemapKind kind;
    int64_t output_ns;
    uint64_t resets;
  };
  const std::vector<Case> cases = {
      {"2.5 s forward", 3'000 * kMs, RemapKind::HardReset, 10'200 * kMs, 1},
      {"2.5 s back", -2'000 * kMs, RemapKind::HardReset, 10'200 * kMs, 1},
      {"exactly 2 s forward", 2'500 * kMs, RemapKind::OffsetApplied, 12'500 * kMs, 0},
      {"2 s and 1 ns forward", 2'500 * kMs + 1, RemapKind::HardReset, 10'200 * kMs, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = SourceClockState{};
    EXPECT_EQ(run(0, 10 * kSec, 500 * kMs).kind, RemapKind::OffsetEstablished);
    const RemapResult r = run(c.second_start_ns, 10'200 * kMs, 500 * kMs);
    EXPECT_EQ(r, result(c.output_ns, c.second_start_ns, c.kind));
    EXPECT_EQ(state.hard_resets, c.resets);
    EXPECT_EQ(state.discontinuities, c.resets);
    EXPECT_EQ(state.expected_next_ns, c.second_start_ns + 500 * kMs);
  }
}

TEST_F(RemapTest, SyncWindowBoundary) {
  struct Case {
    std::string name;
    int64_t source_ns;
    int64_t master_ns;
    RemapKind kind;
    int64_t output_ns;
  };
  const std::vector<Case> cases = {
      {"drift exactly 2 s is outside", 0, 2 * kSec, RemapKind::OffsetEstablished, 2 * kSec},
      {"drift just below 2 s is inside", 0, 2 * kSec - 1, RemapKind::InSync, 0},
      {"source ahead by exactly 2 s is outside", 2 * kSec, 0, RemapKind::OffsetEstablished, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = SourceClockState{};
    EXPECT_EQ(run(c.source_ns, c.master_ns), result(c.output_ns, c.source_ns, c.kind));
  }
}

TEST_F(RemapTest, SampleInsideTheWindowClearsTheOffset) {
  EXPECT_EQ(run(0, 10 * kSec).kind, RemapKind::OffsetEstablished);
  // Back on master time: the offset returns to zero but stays decided.
  EXPECT_EQ(run(10'200 * kMs, 10'200 * kMs), result(10'200 * kMs, 10'200 * kMs, RemapKind::InSync));
  EXPECT_EQ(state.offset_ns, 0);
  EXPECT_TRUE(state.offset_set);
  // Outside again: the zero offset is applied, no new one is set.
  EXPECT_EQ(run(10'233 * kMs, 15 * kSec), result(10'233 * kMs, 10'233 * kMs, RemapKind::Smoothed));
  EXPECT_EQ(run(10'500 * kMs, 15'300 * kMs), result(10'500 * kMs, 10'500 * kMs, RemapKind::OffsetApplied));
  EXPECT_EQ(state.offset_ns, 0);
}

TEST_F(RemapTest, OutputBelowZeroIsClampedToZero) {
  // A source 10 s ahead of master gets a negative offset.
  EXPECT_EQ(run(10 * kSec, 0), result(0, 10 * kSec, RemapKind::OffsetEstablished));
  EXPECT_EQ(state.offset_ns, -10 * kSec);
  // 1.033 s back: no hard reset, and 9 s - 10 s is below zero.
  EXPECT_EQ(run(9 * kSec, 100 * kMs), result(0, 9 * kSec, RemapKind::OffsetApplied));
}

TEST_F(RemapTest, ExtremeTimesSaturate) {
  // Source time far beyond the signed range, a duration beyond it too.
  EXPECT_EQ(state.remap(master, Instant{INT64_MAX, 0}, UINT64_MAX, master.anchor_instant, kOneToOne),
            result(0, INT64_MAX, RemapKind::OffsetEstablished));
  EXPECT_EQ(state.offset_ns, -INT64_MAX);
  EXPECT_EQ(state.expected_next_ns, INT64_MAX);

  // The opposite end: a hard reset whose offset saturates.
  EXPECT_EQ(state.remap(master, Instant{INT64_MIN, 0}, 0, master.anchor_instant, kOneToOne),
            result(0, INT64_MIN, RemapKind::HardReset));
  EXPECT_EQ(state.offset_ns, INT64_MAX);

  // Master time beyond the signed range saturates; an anchor later than now
  // gives master time 0.
  SourceClockState far;
  EXPECT_EQ(far.remap(master, source(0), 0, Instant{INT64_MAX, 0}, kOneToOne),
            result(INT64_MAX, 0, RemapKind::OffsetEstablished));
  SourceClockState before;
  EXPECT_EQ(before.remap(master, source(5 * kSec), 0, Instant{0, 0}, kOneToOne),
            result(0, 5 * kSec, RemapKind::OffsetEstablished));
  EXPECT_EQ(before.offset_ns, -5 * kSec);
}

TEST_F(RemapTest, CountersStopAtTheirLargestValue) {
  state.remaps = UINT64_MAX;
  state.in_sync = UINT64_MAX;
  run(0, 0);
  EXPECT_EQ(state.remaps, UINT64_MAX);
  EXPECT_EQ(state.in_sync, UINT64_MAX);
  state.smoothed = UINT64_MAX;
  run(33 * kMs, 33 * kMs);
  EXPECT_EQ(state.smoothed, UINT64_MAX);
  state.hard_resets = UINT64_MAX;
  state.discontinuities = UINT64_MAX - 1;
  run(10 * kSec, 0);  // outside the window, offset already decided, far jump
  EXPECT_EQ(state.hard_resets, UINT64_MAX);
  EXPECT_EQ(state.discontinuities, UINT64_MAX);
}

TEST_F(RemapTest, SourcesOnOtherClocksAreMeasuredOnTheirOwnClock) {
  const Timestamp ticks = MachAbsoluteTime{anchor.mach_absolute_time.ticks + 36'000'000};  // 1.5 s at 125/3
  EXPECT_EQ(state.remap(master, ticks, 0, master.anchor_instant + Duration::from_millis(1'500), Timebase{125, 3}),
            result(1'500 * kMs, 1'500 * kMs, RemapKind::InSync));
  SourceClockState wall;
  const Timestamp wall_ts = anchor.system_time - Duration::from_secs(3);
  EXPECT_EQ(wall.remap(master, wall_ts, 0, master.anchor_instant + Duration::from_secs(1), kOneToOne),
            result(1 * kSec, -3 * kSec, RemapKind::OffsetEstablished));
}

TEST(Remap, ReadsTheUptimeClockForMasterTime) {
  const MasterClock master = MasterClock::starting_at(Timestamps::now());
  SourceClockState state;
  const RemapResult r = state.remap(master, Instant::now(), 33 * kMs);
  EXPECT_EQ(r.kind, RemapKind::InSync);
  EXPECT_LT(r.remapped_ns, static_cast<uint64_t>(kSec));
  EXPECT_EQ(state.remaps, 1u);
}

}  // namespace
}  // namespace rix::timestamp
