#pragma once
// One instant on exactly one clock, always measured against the reading of the
// same clock in a reference Timestamps. Host ticks are converted with a
// timebase; the overloads without one read host_timebase() at every call.
//
// Conversions never fail: doubles are clamped into the integer range (NaN
// gives 0), and a timestamp earlier than its reference yields zero, empty or a
// negative value as each operation says.

#include <optional>
#include <variant>

#include "rix/timestamp/clocks.h"
#include "rix/timestamp/duration.h"

namespace rix::timestamp {

class Timestamp {
 public:
  // The alternatives in their fixed order.
  using Value = std::variant<Instant, SystemTime, MachAbsoluteTime>;

  Timestamp(Instant t) : value_(t) {}           // NOLINT(google-explicit-constructor)
  Timestamp(SystemTime t) : value_(t) {}        // NOLINT(google-explicit-constructor)
  Timestamp(MachAbsoluteTime t) : value_(t) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const { return value_; }

  // Time from the reference's reading on this timestamp's clock to this
  // timestamp; zero when the timestamp is earlier.
  Duration duration_since(const Timestamps& reference) const;
  Duration duration_since(const Timestamps& reference, Timebase timebase) const;

  // The same, empty when the timestamp is earlier than the reference.
  std::optional<Duration> checked_duration_since(const Timestamps& reference) const;
  std::optional<Duration> checked_duration_since(const Timestamps& reference, Timebase timebase) const;

  // Signed seconds from the reference to this timestamp, negative when the
  // timestamp is earlier.
  double signed_duration_since_secs(const Timestamps& reference) const;
  double signed_duration_since_secs(const Timestamps& reference, Timebase timebase) const;

  // This timestamp moved by `d` on its own clock. Host ticks are moved in
  // double precision and clamped to the tick range (floored at 0).
  Timestamp add(Duration d, Timebase timebase) const;
  Timestamp sub(Duration d, Timebase timebase) const;
  Timestamp operator+(Duration d) const { return add(d, host_timebase()); }
  Timestamp operator-(Duration d) const { return sub(d, host_timebase()); }
  Timestamp& operator+=(Duration d) { return *this = *this + d; }
  Timestamp& operator-=(Duration d) { return *this = *this - d; }

  friend bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  Value value_;
};

// Host ticks converted to nanoseconds: ticks * numer / denom in double
// precision, clamped to the unsigned 64-bit range (negative or NaN gives 0).
uint64_t ticks_to_nanos(uint64_t ticks, Timebase timebase);

}  // namespace rix::timestamp
