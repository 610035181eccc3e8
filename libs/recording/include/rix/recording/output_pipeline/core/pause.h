#pragma once
// The pause clock shared by every task and muxer of a pipeline, over the
// recording's pause flag (set while paused, cleared on resume). Frames that
// arrive while paused are dropped by the caller; frames after a resume are
// stamped as if the pause had never happened.
//
// - SharedWallClockPause measures pauses on the monotonic clock, for the
//   video mux task and the audio start-gate step (check once per frame).
// - SharedPauseState measures pauses on the frames' own timestamps, for the
//   fragmented muxers (adjust every frame's timestamp).
//
// Clones share one state. Durations never wrap: they saturate at
// Duration::max().

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/timestamp/clocks.h"
#include "rix/timestamp/duration.h"

namespace rix::recording {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

// A fresh flag that is never set, for a pipeline whose recording has none.
inline PauseFlag make_pause_flag() { return std::make_shared<std::atomic<bool>>(false); }

class SharedWallClockPause {
 public:
  explicit SharedWallClockPause(PauseFlag pause_flag);

  struct Check {
    bool paused = false;
    timestamp::Duration total_pause;
  };
  // Whether the recording is paused now, and the sum of the completed pauses.
  Check check() const { return check_at(timestamp::Instant::now()); }
  // The same with the monotonic clock's reading given.
  Check check_at(timestamp::Instant now) const;
  // The sum of completed pauses (a pause in progress is not included).
  timestamp::Duration total_pause_duration() const;

 private:
  struct State {
    std::optional<timestamp::Instant> pause_started_at;
    timestamp::Duration total_pause;
  };
  PauseFlag pause_flag_;
  std::shared_ptr<Mutex<State>> state_;
};

class SharedPauseState {
 public:
  explicit SharedPauseState(PauseFlag pause_flag);

  // The timestamp to use for a frame stamped `timestamp` (its time since
  // the track's start), or nothing when the frame is to be dropped (paused).
  // Fails only when an earlier holder panicked inside the state's lock.
  Result<std::optional<timestamp::Duration>> adjust(timestamp::Duration timestamp) const;

 private:
  struct State {
    std::optional<timestamp::Duration> pause_started_at;
    timestamp::Duration offset;
  };
  PauseFlag pause_flag_;
  std::shared_ptr<Mutex<State>> state_;
};

}  // namespace rix::recording
