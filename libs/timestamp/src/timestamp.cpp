#include "rix/timestamp/timestamp.h"

#include <algorithm>

#include "rix/base/saturate.h"

namespace rix::timestamp {
namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Ticks times numer / denom, in double precision.
double ticks_to_nanos_f64(uint64_t ticks, Timebase tb) {
  return static_cast<double>(ticks) * static_cast<double>(tb.numer) / static_cast<double>(tb.denom);
}

// A duration as host ticks: its nanoseconds times denom / numer.
double duration_to_ticks_f64(Duration d, Timebase tb) {
  return static_cast<double>(d.as_nanos()) * static_cast<double>(tb.denom) / static_cast<double>(tb.numer);
}

}  // namespace

uint64_t ticks_to_nanos(uint64_t ticks, Timebase timebase) {
  return saturate_to_u64(ticks_to_nanos_f64(ticks, timebase));
}

Duration Timestamp::duration_since(const Timestamps& reference) const {
  return duration_since(reference, host_timebase());
}

Duration Timestamp::duration_since(const Timestamps& reference, Timebase timebase) const {
  return checked_duration_since(reference, timebase).value_or(Duration::zero());
}

std::optional<Duration> Timestamp::checked_duration_since(const Timestamps& reference) const {
  return checked_duration_since(reference, host_timebase());
}

std::optional<Duration> Timestamp::checked_duration_since(const Timestamps& reference, Timebase timebase) const {
  return std::visit(Overloaded{
                        [&](const Instant& t) { return t.checked_duration_since(reference.instant); },
                        [&](const SystemTime& t) { return t.checked_duration_since(reference.system_time); },
                        [&](const MachAbsoluteTime& t) -> std::optional<Duration> {
                          const uint64_t ref = reference.mach_absolute_time.ticks;
                          if (t.ticks < ref) return std::nullopt;
                          return Duration::from_nanos(ticks_to_nanos(t.ticks - ref, timebase));
                        },
                    },
                    value_);
}

double Timestamp::signed_duration_since_secs(const Timestamps& reference) const {
  return signed_duration_since_secs(reference, host_timebase());
}

double Timestamp::signed_duration_since_secs(const Timestamps& reference, Timebase timebase) const {
  const auto exact = [](const auto& t, const auto& ref) {
    if (auto d = t.checked_duration_since(ref)) return d->as_secs_f64();
    return -ref.duration_since(t).as_secs_f64();
  };
  return std::visit(Overloaded{
                        [&](const Instant& t) { return exact(t, reference.instant); },
                        [&](const SystemTime& t) { return exact(t, reference.system_time); },
                        [&](const MachAbsoluteTime& t) {
                          const uint64_t ref = reference.mach_absolute_time.ticks;
                          const bool earlier = t.ticks < ref;
                          const uint64_t diff = earlier ? ref - t.ticks : t.ticks - ref;
                          int64_t ns = saturate_to_i64(ticks_to_nanos_f64(diff, timebase));
                          if (earlier) ns = -ns;  // ns >= 0, so negation cannot overflow
                          return static_cast<double>(ns) / 1e9;
                        },
                    },
                    value_);
}

Timestamp Timestamp::add(Duration d, Timebase timebase) const {
  return std::visit(Overloaded{
                        [&](const Instant& t) { return Timestamp(t + d); },
                        [&](const SystemTime& t) { return Timestamp(t + d); },
                        [&](const MachAbsoluteTime& t) {
                          const double ticks = static_cast<double>(t.ticks) + duration_to_ticks_f64(d, timebase);
                          return Timestamp(MachAbsoluteTime{saturate_to_u64(ticks)});
                        },
                    },
                    value_);
}

Timestamp Timestamp::sub(Duration d, Timebase timebase) const {
  return std::visit(Overloaded{
                        [&](const Instant& t) { return Timestamp(t - d); },
                        [&](const SystemTime& t) { return Timestamp(t - d); },
                        [&](const MachAbsoluteTime& t) {
                          const double ticks = static_cast<double>(t.ticks) - duration_to_ticks_f64(d, timebase);
                          return Timestamp(MachAbsoluteTime{saturate_to_u64(std::max(ticks, 0.0))});
                        },
                    },
                    value_);
}

}  // namespace rix::timestamp
