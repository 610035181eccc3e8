#pragma once
// Readings of the three clocks every capture source stamps with:
// - Instant: the monotonic uptime clock (CLOCK_MONOTONIC, the clock V4L2
//   buffers, PulseAudio timing and our X11 grabs use);
// - SystemTime: the wall clock (CLOCK_REALTIME);
// - MachAbsoluteTime: the host tick counter. On Linux the ticks are
//   CLOCK_MONOTONIC nanoseconds and the host timebase is 1/1; conversions take
//   the timebase as a value so that other timebases can be exercised.

#include <compare>
#include <cstdint>
#include <optional>

#include "rix/timestamp/duration.h"

namespace rix::timestamp {

// Host ticks times numer / denom gives nanoseconds.
struct Timebase {
  uint32_t numer = 1;
  uint32_t denom = 1;
  friend constexpr bool operator==(const Timebase&, const Timebase&) = default;
};

// The host timebase, read afresh by every conversion that does not name one.
Timebase host_timebase();

// A reading of the monotonic uptime clock.
struct Instant {
  int64_t secs = 0;
  uint32_t nanos = 0;  // below 1,000,000,000

  static Instant now();

  // Time from `earlier` to this instant; empty when `earlier` is later.
  std::optional<Duration> checked_duration_since(const Instant& earlier) const;
  // The same, zero when `earlier` is later.
  Duration duration_since(const Instant& earlier) const;
  // Empty when the signed seconds would overflow.
  std::optional<Instant> checked_add(Duration d) const;
  std::optional<Instant> checked_sub(Duration d) const;

  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
  friend constexpr bool operator==(const Instant&, const Instant&) = default;
};

// Ends the program with "overflow when adding duration to instant" when the
// seconds overflow (it takes spans of hundreds of billions of years).
Instant operator+(const Instant& t, Duration d);
// An uptime reading that cannot move back that far is returned unchanged.
Instant operator-(const Instant& t, Duration d);

// A reading of the wall clock.
struct SystemTime {
  int64_t secs = 0;
  uint32_t nanos = 0;  // below 1,000,000,000

  static SystemTime now();

  std::optional<Duration> checked_duration_since(const SystemTime& earlier) const;
  // Zero when `earlier` is later, like the other two clocks: the wall clock
  // may be stepped back, and a span never turns negative.
  Duration duration_since(const SystemTime& earlier) const;
  std::optional<SystemTime> checked_add(Duration d) const;
  std::optional<SystemTime> checked_sub(Duration d) const;

  friend constexpr auto operator<=>(const SystemTime&, const SystemTime&) = default;
  friend constexpr bool operator==(const SystemTime&, const SystemTime&) = default;
};

// Both end the program on overflow of the seconds: "overflow when adding
// duration to instant" / "overflow when subtracting duration from instant".
SystemTime operator+(const SystemTime& t, Duration d);
SystemTime operator-(const SystemTime& t, Duration d);

// A host tick count.
struct MachAbsoluteTime {
  uint64_t ticks = 0;

  static MachAbsoluteTime now();

  friend constexpr auto operator<=>(const MachAbsoluteTime&, const MachAbsoluteTime&) = default;
  friend constexpr bool operator==(const MachAbsoluteTime&, const MachAbsoluteTime&) = default;
};

// One instant read on all three clocks at once: the start of a recording or
// of a pipeline, the arm time of a start gate.
struct Timestamps {
  Instant instant;
  SystemTime system_time;
  MachAbsoluteTime mach_absolute_time;

  // Reads the uptime clock, then the wall clock, then the host tick counter.
  static Timestamps now();

  friend constexpr bool operator==(const Timestamps&, const Timestamps&) = default;
};

}  // namespace rix::timestamp
