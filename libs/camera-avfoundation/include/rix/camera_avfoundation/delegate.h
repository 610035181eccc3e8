#pragma once
// The frame delegate of a capture: called on the capture's delivery thread
// for every buffer the device delivers and for every buffer it drops. It
// turns each buffer's capture time into the time since the stream's first
// frame and hands both to the frame callback; nothing the callback throws
// reaches the delivery thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "rix/camera_avfoundation/sample_buffer.h"
#include "rix/timestamp/clocks.h"
#include "rix/timestamp/duration.h"

namespace rix::camera_avfoundation {

struct CallbackOutputData {
  const SampleBuffer& sample_buffer;
  timestamp::Duration elapsed;  // since the stream's first frame
};

class CallbackOutputDelegate {
 public:
  using Callback = std::move_only_function<void(const CallbackOutputData&)>;

  static CallbackOutputDelegate with(Callback callback) { return CallbackOutputDelegate(std::move(callback)); }
  // With another tick timebase (tests; the host's is 1/1).
  CallbackOutputDelegate(Callback callback, timestamp::Timebase timebase)
      : callback_(std::move(callback)), timebase_(timebase) {}

  // A buffer arrived.
  void did_output(const SampleBuffer& buffer);
  // `count` buffers were dropped (reason none: unknown).
  void did_drop(std::uint32_t count, const char* reason);

  std::uint64_t dropped() const { return dropped_; }
  // The first frame's arrival and capture time, once there was one.
  const std::optional<std::pair<timestamp::Instant, timestamp::Duration>>& stream_start() const {
    return stream_start_;
  }

  // Host ticks as a duration: nanoseconds one for one with a 1/1 timebase,
  // else whole microseconds (ticks × numer / (denom × 1000), saturating);
  // none for a zero denominator.
  static std::optional<timestamp::Duration> ticks_to_duration(std::uint64_t ticks, timestamp::Timebase timebase);

 private:
  explicit CallbackOutputDelegate(Callback callback) : callback_(std::move(callback)) {}
  void output(const SampleBuffer& buffer);

  std::optional<std::pair<timestamp::Instant, timestamp::Duration>> stream_start_;
  Callback callback_;
  timestamp::Timebase timebase_{};
  std::uint64_t dropped_ = 0;
};

}  // namespace rix::camera_avfoundation
