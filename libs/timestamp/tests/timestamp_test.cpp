#include "rix/timestamp/timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rix::timestamp {

void PrintTo(const Duration& d, std::ostream* os) { *os << d.secs() << "s+" << d.subsec_nanos() << "ns"; }

namespace {

constexpr Timebase kOneToOne{1, 1};
constexpr Timebase k125Over3{125, 3};

const Timestamps kRef{Instant{100, 500'000'000}, SystemTime{1'700'000'000, 500'000'000},
                      MachAbsoluteTime{1'000'000'000'000}};

Duration secs_nanos(uint64_t s, uint64_t ns) { return Duration::from_secs_nanos(s, ns); }

TEST(Duration, ConstructorsCarryAndSaturate) {
  EXPECT_EQ(Duration::from_millis(1'250), secs_nanos(1, 250'000'000));
  EXPECT_EQ(Duration::from_micros(2'000'001), secs_nanos(2, 1'000));
  EXPECT_EQ(Duration::from_nanos(3'000'000'007), secs_nanos(3, 7));
  EXPECT_EQ(secs_nanos(1, 2'500'000'000), secs_nanos(3, 500'000'000));
  EXPECT_EQ(secs_nanos(UINT64_MAX, 1'000'000'000), Duration::max());
  EXPECT_EQ(Duration::max().saturating_nanos(), UINT64_MAX);
  EXPECT_EQ(Duration::from_secs(2).saturating_nanos(), 2'000'000'000u);
  EXPECT_DOUBLE_EQ(secs_nanos(2, 250'000'000).as_secs_f64(), 2.25);
}

TEST(Duration, SaturatingSumAndDifference) {
  EXPECT_EQ(secs_nanos(1, 600'000'000).saturating_add(secs_nanos(2, 500'000'000)), secs_nanos(4, 100'000'000));
  EXPECT_EQ(Duration::max().saturating_add(Duration::from_nanos(1)), Duration::max());
  EXPECT_EQ(secs_nanos(3, 100).saturating_sub(secs_nanos(1, 200)), secs_nanos(1, 999'999'900));
  EXPECT_EQ(Duration::from_secs(1).saturating_sub(Duration::from_secs(2)), Duration::zero());
  EXPECT_EQ(Duration::from_nanos128(static_cast<u128>(UINT64_MAX) * 1'000'000'000U * 2), Duration::max());
}

struct SinceCase {
  std::string name;
  Timestamp ts;
  std::optional<Timebase> timebase;  // empty: the host's
  Duration since;
  std::optional<Duration> checked;
  double signed_secs;
};

TEST(Timestamp, MeasuresAgainstTheReferenceOnItsOwnClock) {
  const uint64_t ticks = kRef.mach_absolute_time.ticks;
  const std::vector<SinceCase> cases = {
      {"instant later", Instant{101, 750'000'000}, {}, secs_nanos(1, 250'000'000), secs_nanos(1, 250'000'000), 1.25},
      {"instant later with borrow",
       Instant{102, 100'000'000},
       {},
       secs_nanos(1, 600'000'000),
       secs_nanos(1, 600'000'000),
       1.6},
      {"instant equal", kRef.instant, {}, Duration::zero(), Duration::zero(), 0.0},
      {"instant earlier", Instant{99, 750'000'000}, {}, Duration::zero(), std::nullopt, -0.75},
      {"wall later", SystemTime{1'700'000'002, 500'000'000}, {}, Duration::from_secs(2), Duration::from_secs(2), 2.0},
      {"wall earlier", SystemTime{1'699'999'997, 0}, {}, Duration::zero(), std::nullopt, -3.5},
      {"ticks later",
       MachAbsoluteTime{ticks + 1'500'000'000},
       {},
       Duration::from_millis(1'500),
       Duration::from_millis(1'500),
       1.5},
      {"ticks equal", MachAbsoluteTime{ticks}, {}, Duration::zero(), Duration::zero(), 0.0},
      {"ticks earlier", MachAbsoluteTime{ticks - 250'000'000}, {}, Duration::zero(), std::nullopt, -0.25},
      {"ticks later 125/3", MachAbsoluteTime{ticks + 24'000'000}, k125Over3, Duration::from_secs(1),
       Duration::from_secs(1), 1.0},
      {"ticks few 125/3", MachAbsoluteTime{ticks + 3}, k125Over3, Duration::from_nanos(125), Duration::from_nanos(125),
       125e-9},
      {"ticks earlier 125/3", MachAbsoluteTime{ticks - 12'000'000}, k125Over3, Duration::zero(), std::nullopt, -0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.timebase) {
      EXPECT_EQ(c.ts.duration_since(kRef, *c.timebase), c.since);
      EXPECT_EQ(c.ts.checked_duration_since(kRef, *c.timebase), c.checked);
      EXPECT_DOUBLE_EQ(c.ts.signed_duration_since_secs(kRef, *c.timebase), c.signed_secs);
    } else {
      EXPECT_EQ(c.ts.duration_since(kRef), c.since);
      EXPECT_EQ(c.ts.checked_duration_since(kRef), c.checked);
      EXPECT_DOUBLE_EQ(c.ts.signed_duration_since_secs(kRef), c.signed_secs);
    }
  }
}

TEST(Timestamp, ExtremeReadingsDoNotOverflow) {
  Timestamps low{Instant{INT64_MIN, 0}, SystemTime{INT64_MIN, 0}, MachAbsoluteTime{0}};
  const Timestamp high_instant = Instant{INT64_MAX, 999'999'999};
  EXPECT_EQ(high_instant.duration_since(low), secs_nanos(UINT64_MAX, 999'999'999));
  EXPECT_DOUBLE_EQ(high_instant.signed_duration_since_secs(low), 0x1p64);

  Timestamps high{Instant{INT64_MAX, 999'999'999}, SystemTime{INT64_MAX, 999'999'999}, MachAbsoluteTime{UINT64_MAX}};
  EXPECT_DOUBLE_EQ(Timestamp(SystemTime{INT64_MIN, 0}).signed_duration_since_secs(high), -0x1p64);

  // Host ticks: a nanosecond count at or above 2^63 is held at INT64_MAX.
  const double max_secs = static_cast<double>(INT64_MAX) / 1e9;
  EXPECT_DOUBLE_EQ(Timestamp(MachAbsoluteTime{UINT64_MAX}).signed_duration_since_secs(low, kOneToOne), max_secs);
  EXPECT_DOUBLE_EQ(Timestamp(MachAbsoluteTime{0}).signed_duration_since_secs(high, kOneToOne), -max_secs);
}

TEST(Timestamp, HostTickConversionClamps) {
  struct Case {
    std::string name;
    uint64_t ticks;
    Timebase timebase;
    uint64_t nanos;
  };
  const std::vector<Case> cases = {
      {"identity", 1'000, kOneToOne, 1'000},
      {"125/3", 3, k125Over3, 125},
      {"truncates", 1, Timebase{1, 3}, 0},
      {"above range", UINT64_MAX, Timebase{UINT32_MAX, 1}, UINT64_MAX},
      {"zero denominator is infinite", 5, Timebase{1, 0}, UINT64_MAX},
      {"zero over zero is NaN", 0, Timebase{1, 0}, 0},
      {"zero timebase is NaN", 5, Timebase{0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ticks_to_nanos(c.ticks, c.timebase), c.nanos);
  }
  // The same NaN in the signed measure gives 0 seconds.
  EXPECT_EQ(
      Timestamp(MachAbsoluteTime{kRef.mach_absolute_time.ticks + 5}).signed_duration_since_secs(kRef, Timebase{0, 0}),
      0.0);
}

TEST(Timestamp, AddAndSubtractDurations) {
  struct Case {
    std::string name;
    Timestamp ts;
    Duration d;
    Timebase timebase;
    Timestamp plus;
    Timestamp minus;
  };
  const auto ms = [](uint64_t v) { return Duration::from_millis(v); };
  const std::vector<Case> cases = {
      {"instant carries and borrows", Instant{5, 900'000'000}, ms(1'200), kOneToOne, Instant{7, 100'000'000},
       Instant{4, 700'000'000}},
      {"wall carries and borrows", SystemTime{5, 100'000'000}, ms(1'950), kOneToOne, SystemTime{7, 50'000'000},
       SystemTime{3, 150'000'000}},
      {"instant to the edge", Instant{INT64_MAX - 1, 0}, ms(1'000), kOneToOne, Instant{INT64_MAX, 0},
       Instant{INT64_MAX - 2, 0}},
      {"ticks 1/1", MachAbsoluteTime{1'000}, ms(1'000), kOneToOne, MachAbsoluteTime{1'000'001'000},
       MachAbsoluteTime{0}},
      {"ticks 125/3", MachAbsoluteTime{1'000}, ms(1'000), k125Over3, MachAbsoluteTime{24'001'000}, MachAbsoluteTime{0}},
      {"ticks 125/3 inside", MachAbsoluteTime{50'000'000}, ms(1'000), k125Over3, MachAbsoluteTime{74'000'000},
       MachAbsoluteTime{26'000'000}},
      {"ticks clamp high", MachAbsoluteTime{UINT64_MAX - 1'000}, ms(1'000), kOneToOne, MachAbsoluteTime{UINT64_MAX},
       MachAbsoluteTime{18'446'744'072'709'552'128u}},  // 2^64 - 1e9, rounded to a double
      {"ticks huge duration", MachAbsoluteTime{7}, Duration::max(), kOneToOne, MachAbsoluteTime{UINT64_MAX},
       MachAbsoluteTime{0}},
      {"ticks zero numerator", MachAbsoluteTime{7}, ms(1), Timebase{0, 1}, MachAbsoluteTime{UINT64_MAX},
       MachAbsoluteTime{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ts.add(c.d, c.timebase), c.plus);
    EXPECT_EQ(c.ts.sub(c.d, c.timebase), c.minus);
  }
  // The operators use the host timebase (1/1 here).
  Timestamp t = MachAbsoluteTime{10};
  t += Duration::from_nanos(5);
  EXPECT_EQ(t, Timestamp(MachAbsoluteTime{15}));
  t -= Duration::from_nanos(20);
  EXPECT_EQ(t, Timestamp(MachAbsoluteTime{0}));
}

TEST(Timestamp, UptimeSubtractionOverflowLeavesTheReadingUnchanged) {
  const std::vector<Timestamp> cases = {Instant{INT64_MIN, 0}, Instant{INT64_MIN, 500}};
  for (const auto& ts : cases) {
    EXPECT_EQ(ts - Duration::from_micros(1), ts);
    EXPECT_EQ(ts - Duration::max(), ts);
  }
  EXPECT_EQ(Timestamp(Instant{0, 0}) - Duration::from_secs(UINT64_MAX), Timestamp(Instant{0, 0}));
}

TEST(TimestampDeathTest, OverflowOfTheSecondsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kAdd = "overflow when adding duration to instant";
  constexpr const char* kSub = "overflow when subtracting duration from instant";
  EXPECT_DEATH((void)(Timestamp(Instant{INT64_MAX, 500'000'000}) + Duration::from_millis(600)), kAdd);
  EXPECT_DEATH((void)(Timestamp(Instant{0, 0}) + Duration::from_secs(UINT64_MAX)), kAdd);
  EXPECT_DEATH((void)(Timestamp(SystemTime{INT64_MAX, 0}) + Duration::from_secs(1)), kAdd);
  EXPECT_DEATH((void)(Timestamp(SystemTime{INT64_MIN, 0}) - Duration::from_nanos(1)), kSub);
  EXPECT_DEATH((void)(Timestamp(SystemTime{0, 0}) - Duration::from_secs(UINT64_MAX)), kSub);
}

TEST(Timestamps, NowReadsTheThreeClocksInOrder) {
  const Timestamps t = Timestamps::now();
  // The host ticks come from the uptime clock, read after it.
  const uint64_t uptime_ns = static_cast<uint64_t>(t.instant.secs) * 1'000'000'000u + t.instant.nanos;
  EXPECT_LE(uptime_ns, t.mach_absolute_time.ticks);
  EXPECT_LT(t.mach_absolute_time.ticks - uptime_ns, 1'000'000'000u);
  EXPECT_GT(t.system_time.secs, 1'600'000'000);  // after September 2020
  EXPECT_LT(t.instant.nanos, 1'000'000'000u);
  EXPECT_LT(t.system_time.nanos, 1'000'000'000u);
  EXPECT_EQ(host_timebase(), kOneToOne);
  EXPECT_GE(Timestamp(Instant::now()).signed_duration_since_secs(t), 0.0);
}

}  // namespace
}  // namespace rix::timestamp
