#include "rix/timestamp/clocks.h"

#include <time.h>

#include "rix/base/panic.h"

namespace rix::timestamp {
namespace {

constexpr uint32_t kNanosPerSec = Duration::kNanosPerSec;

template <typename T>
T read_clock(clockid_t id) {
  timespec ts{};
  // Cannot fail for the clocks used here on any supported kernel.
  if (clock_gettime(id, &ts) != 0) rix::fatal("clock_gettime failed");
  return T{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

// Uptime and wall-clock readings share one exact seconds-plus-nanoseconds
// arithmetic; the difference of two signed second counts always fits in an
// unsigned one, so it is taken with wrapping unsigned subtraction.
template <typename T>
std::optional<Duration> since(const T& later, const T& earlier) {
  if (later < earlier) return std::nullopt;
  uint64_t secs = static_cast<uint64_t>(later.secs) - static_cast<uint64_t>(earlier.secs);
  uint32_t nanos;
  if (later.nanos >= earlier.nanos) {
    nanos = later.nanos - earlier.nanos;
  } else {
    secs -= 1;  // later.secs > earlier.secs here, so no wrap
    nanos = later.nanos + kNanosPerSec - earlier.nanos;
  }
  return Duration::from_secs_nanos(secs, nanos);
}

template <typename T>
std::optional<T> add(const T& t, Duration d) {
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t secs;
  if (__builtin_add_overflow(t.secs, static_cast<int64_t>(d.secs()), &secs)) return std::nullopt;
  uint32_t nanos = t.nanos + d.subsec_nanos();
  if (nanos >= kNanosPerSec) {
    nanos -= kNanosPerSec;
    if (__builtin_add_overflow(secs, int64_t{1}, &secs)) return std::nullopt;
  }
  return T{secs, nanos};
}

template <typename T>
std::optional<T> sub(const T& t, Duration d) {
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t secs;
  if (__builtin_sub_overflow(t.secs, static_cast<int64_t>(d.secs()), &secs)) return std::nullopt;
  uint32_t nanos;
  if (t.nanos >= d.subsec_nanos()) {
    nanos = t.nanos - d.subsec_nanos();
  } else {
    nanos = t.nanos + kNanosPerSec - d.subsec_nanos();
    if (__builtin_sub_overflow(secs, int64_t{1}, &secs)) return std::nullopt;
  }
  return T{secs, nanos};
}

constexpr const char* kAddOverflow = "overflow when adding duration to instant";
constexpr const char* kSubOverflow = "overflow when subtracting duration from instant";

}  // namespace

// Linux host ticks are CLOCK_MONOTONIC nanoseconds.
Timebase host_timebase() { return Timebase{1, 1}; }

Instant Instant::now() { return read_clock<Instant>(CLOCK_MONOTONIC); }

std::optional<Duration> Instant::checked_duration_since(const Instant& earlier) const { return since(*this, earlier); }

Duration Instant::duration_since(const Instant& earlier) const {
  return since(*this, earlier).value_or(Duration::zero());
}

std::optional<Instant> Instant::checked_add(Duration d) const { return add(*this, d); }
std::optional<Instant> Instant::checked_sub(Duration d) const { return sub(*this, d); }

Instant operator+(const Instant& t, Duration d) {
  if (auto r = t.checked_add(d)) return *r;
  rix::fatal(kAddOverflow);
}

Instant operator-(const Instant& t, Duration d) { return t.checked_sub(d).value_or(t); }

SystemTime SystemTime::now() { return read_clock<SystemTime>(CLOCK_REALTIME); }

std::optional<Duration> SystemTime::checked_duration_since(const SystemTime& earlier) const {
  return since(*this, earlier);
}

Duration SystemTime::duration_since(const SystemTime& earlier) const {
  return since(*this, earlier).value_or(Duration::zero());
}

std::optional<SystemTime> SystemTime::checked_add(Duration d) const { return add(*this, d); }
std::optional<SystemTime> SystemTime::checked_sub(Duration d) const { return sub(*this, d); }

SystemTime operator+(const SystemTime& t, Duration d) {
  if (auto r = t.checked_add(d)) return *r;
  rix::fatal(kAddOverflow);
}

SystemTime operator-(const SystemTime& t, Duration d) {
  if (auto r = t.checked_sub(d)) return *r;
  rix::fatal(kSubOverflow);
}

MachAbsoluteTime MachAbsoluteTime::now() {
  const auto t = read_clock<Instant>(CLOCK_MONOTONIC);
  return MachAbsoluteTime{static_cast<uint64_t>(t.secs) * kNanosPerSec + t.nanos};
}

Timestamps Timestamps::now() {
  Timestamps t;
  t.instant = Instant::now();
  t.system_time = SystemTime::now();
  t.mach_absolute_time = MachAbsoluteTime::now();
  return t;
}

}  // namespace rix::timestamp
