#pragma once
// The start gate of one recording: the single instant at which the recording
// really starts (the arm point), shared by every track. Tracks hold or drop
// data before it so that they all begin together. The application arms it
// once, when the start cue has played; if nobody does, the first query made
// 20 s or more after the gate's creation arms it (with one warning), so a
// missing arm never stalls a recording.
//
// All operations may run on any thread at once; the arm point is a set-once
// cell read with one atomic load.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "rix/timestamp/clocks.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

class RecordingStartGate {
 public:
  static constexpr std::uint64_t kFailsafeSecs = 20;

  // A new unarmed gate created now.
  static std::shared_ptr<RecordingStartGate> create();
  // The same with the creation instant given.
  explicit RecordingStartGate(timestamp::Instant created_at) : created_at_(created_at) {}
  ~RecordingStartGate();
  RecordingStartGate(const RecordingStartGate&) = delete;
  RecordingStartGate& operator=(const RecordingStartGate&) = delete;

  // Arms the gate at `arm` unless it is armed already; true when this call
  // armed it (and logged "Recording start gate armed").
  bool arm_at(const timestamp::Timestamps& arm) { return arm_at(arm, timestamp::Instant::now()); }
  bool arm_at(const timestamp::Timestamps& arm, timestamp::Instant now);

  // The arm point, or nothing while unarmed and younger than 20 s; a query
  // at or after 20 s arms the gate at the query's time.
  std::optional<timestamp::Timestamps> arm_time() { return arm_time_at(timestamp::Timestamps::now()); }
  std::optional<timestamp::Timestamps> arm_time_at(const timestamp::Timestamps& now);

  // Signed seconds from the arm point to `t` (negative before it), or
  // nothing while arm_time gives nothing.
  std::optional<double> offset_secs(const timestamp::Timestamp& t) {
    return offset_secs_at(t, timestamp::Timestamps::now());
  }
  std::optional<double> offset_secs_at(const timestamp::Timestamp& t, const timestamp::Timestamps& now);

  // The arm point as stored, without the fail-safe (the audio epoch reads it
  // this way).
  std::optional<timestamp::Timestamps> stored_arm_time() const;

  timestamp::Instant created_at() const { return created_at_; }

 private:
  // Stores `arm` if the cell is empty; true when this call stored it.
  bool store(const timestamp::Timestamps& arm);

  const timestamp::Instant created_at_;
  std::atomic<const timestamp::Timestamps*> armed_at_{nullptr};
  std::atomic<bool> failsafe_logged_{false};
};

}  // namespace rix::recording
