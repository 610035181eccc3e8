#pragma once
// The microphone stream's callbacks. The data callback runs on the audio
// device's thread for every captured buffer: it infers the rate at which
// frames really arrive from the spacing of the buffers (snapping it to a
// standard rate when it differs from the configured one), stamps each buffer
// with the host-tick time of its first frame minus the latency compensation,
// holds the first buffers back until the rate is known, and hands every
// buffer to the feed without ever waiting. The error callback logs the first
// stream error and forwards every error to the feed's error channel.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/recording/feeds/microphone/devices.h"
#include "rix/rt/actor.h"
#include "rix/rt/channel.h"
#include "rix/timestamp/clocks.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording::feeds::microphone {

// The two instants the device reports with a buffer (monotonic clock).
struct CallbackInfo {
  timestamp::Instant callback;  // when the buffer was handed over
  timestamp::Instant capture;   // when its first frame was captured
};

// One captured buffer.
struct MicrophoneSamples {
  timestamp::Timestamp timestamp = timestamp::MachAbsoluteTime{};  // host ticks, compensation subtracted
  // The bytes as the device delivered them (interleaved); shared, so the
  // fan-out to several consumers copies no audio.
  std::shared_ptr<const std::vector<std::byte>> data;
  CallbackInfo info;
  std::uint32_t input_id = 0;
  std::uint32_t sample_rate = 0;  // the effective rate
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;

  std::size_t frames() const;
};

using DroppedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
// Where buffers go: the feed's mailbox, offered without waiting.
using SamplesSink = std::function<std::expected<void, rt::ActorError>(MicrophoneSamples)>;

// The standard rates, 8000 (the starting candidate) first.
inline constexpr std::uint32_t kStandardRates[] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                                   44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::size_t kMaxPendingBuffers = 32;

class MicrophoneDataCallback {
 public:
  struct Config {
    std::uint32_t sample_rate = 0;  // the stream's configured rate
    std::uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::F32;
    std::uint32_t input_id = 0;
    timestamp::Duration compensation;
    timestamp::Timebase timebase = timestamp::host_timebase();
  };
  MicrophoneDataCallback(Config config, SamplesSink sink, DroppedCounter dropped);

  void operator()(std::span<const std::byte> data, const CallbackInfo& info);

  std::uint32_t effective_rate() const { return effective_rate_; }
  bool settled() const { return settled_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  void rate_step(const timestamp::Instant& capture);
  void normalise_pending(std::uint32_t rate);
  void send(MicrophoneSamples message);
  void flush_pending();

  Config config_;
  SamplesSink sink_;
  DroppedCounter dropped_;
  std::optional<timestamp::Instant> previous_capture_;
  std::optional<std::uint64_t> previous_frames_;
  std::optional<std::uint32_t> pending_candidate_;
  std::uint32_t effective_rate_;
  std::uint32_t candidate_streak_ = 0;
  timestamp::Duration accumulated_duration_;
  std::uint64_t accumulated_frames_ = 0;
  std::uint32_t interval_count_ = 0;
  bool settled_ = false;
  std::deque<MicrophoneSamples> pending_;
  std::uint64_t callback_count_ = 0;
};

// Logs the first error of a stream and offers every error to the feed's
// error channel without waiting (a full channel drops it).
class MicrophoneErrorHandler {
 public:
  explicit MicrophoneErrorHandler(rt::Sender<Error> errors) : errors_(std::move(errors)) {}
  void operator()(const Error& error);

 private:
  rt::Sender<Error> errors_;
  bool logged_ = false;
};

// The host ticks of a monotonic instant: nanoseconds × denom ÷ numer.
timestamp::MachAbsoluteTime host_ticks(const timestamp::Instant& instant, timestamp::Timebase timebase);

}  // namespace rix::recording::feeds::microphone
