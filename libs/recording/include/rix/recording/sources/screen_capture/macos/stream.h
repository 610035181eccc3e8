#pragma once
// The screen-capture stream of a recording, as the screen source, the
// system-audio source and the restart monitor share it: the tuning read from
// the environment, the classification of the errors that end a stream, the
// windows to leave out, the stream's callbacks (screen frames into the
// source's frame channel, system audio into the audio channel) and the
// building, starting and stopping of one stream.
//
// The module keeps the design's platform name; on Linux the stream is the
// X11 capturer of tarko-vazuzozevturekit with the PulseAudio monitor of the
// default sink for system audio.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/media_info/audio_info.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/sources/screen_capture/stats.h"
#include "rix/rt/broadcast.h"
#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/window.h"
#include "rix/tarko_vazuzozevturekit/capture.h"

namespace rix::recording::sources::screen_capture::macos {

namespace tvk = rix::tarko_vazuzozevturekit;

inline constexpr std::string_view kTarget = "rix_recording::sources::screen_capture::macos";
inline constexpr const char* kDisplayUnavailable =
    "Screen capture stopped because macOS made the display unavailable. This commonly happens when the lid is "
    "closed or the display sleeps.";

// RIX_MAX_QUEUE_DEPTH (signed, an optional sign) else 8.
std::int64_t get_max_queue_depth();
// RIX_SCREEN_BUFFER_SIZE (unsigned, an optional "+") else 15.
std::uint64_t get_screen_buffer_size();
// ceil(fps x 5 / 30) clamped to [3, max]; a maximum below 3 is raised to 3.
std::int64_t queue_depth_for(std::uint32_t fps, std::int64_t max_depth);

// The user stopped the stream (never on X11: there are no system sharing
// controls), or the system did (the X connection broke, the monitor or
// window went away, a resize invalidated the region).
bool is_user_stop_error(const tvk::StreamError& error);
bool is_system_stop_error(const tvk::StreamError& error);

// The ids of `ids` that name a window the X server lists now, in id order;
// the others are logged ("Excluded window missing from VazuzoZevtureKit
// shareable content") with `capture_phase` ("initial" or "restart").
std::vector<tarko_targets::WindowId> excluded_shareable_windows(const std::vector<tarko_targets::WindowId>& ids,
                                                                std::string_view capture_phase);

// What waiting for the next stop error of a stream gave: an error, a lost
// one (the capacity-1 channel kept only the newest), or the end (the token
// was cancelled or every stop callback is gone).
enum class StopWait : std::uint8_t { Error, Lagged, Ended };
// Waits on `rx` (which must outlive the wait) until an error arrives or
// `token` is cancelled.
asio::awaitable<std::pair<StopWait, tvk::StreamError>> next_stop_error(rt::BroadcastReceiver<tvk::StreamError>* rx,
                                                                       rt::CancellationToken token);

// The system audio's format: 32-bit float interleaved stereo at 48 kHz.
media_info::AudioInfo system_audio_info();

// What the stream's callbacks feed. Shared by every stream built for one
// source (the first and each rebuilt one).
struct StreamChannels {
  VideoFrameSender frames;
  std::optional<AudioFrameSender> audio;
  rt::BroadcastSender<tvk::StreamError> stop_errors;
  HealthSender health;  // the source's own health channel
  std::shared_ptr<VideoCaptureCounters> video_counters;
  std::shared_ptr<SystemAudioCounters> audio_counters;
};

// Everything a stream is built from (also after a restart).
struct StreamParams {
  tarko_targets::DisplayId display;
  std::optional<tarko_targets::LogicalBounds> crop;
  std::uint32_t fps = 30;
  bool show_cursor = true;
  bool system_audio = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<tarko_targets::WindowId> excluded;
  // The X display to connect to (tests); none reads $DISPLAY.
  std::optional<std::string> x_display;
};

// The output callback of a stream. Screen frames go into the frame channel,
// waiting at most 50 ms for room (then dropped with a "pipeline_stalled"
// event, source "screen-video"); audio fragments become audio frames whose
// sample count is the fragment's whole sample frames (a partial trailing
// sample frame is carried into the next fragment), retried every 0.5 ms for
// at most 50 ms on a full channel (then dropped, "screen-system-audio").
class StreamOutput {
 public:
  explicit StreamOutput(StreamChannels channels);
  void operator()(tvk::OutputType type, tvk::SampleBuffer sample);
  // One audio fragment (also used directly by tests).
  void audio(std::span<const std::byte> data, timestamp::Instant captured);

 private:
  void video(tvk::VideoFrame frame);
  StreamChannels channels_;
  media_info::AudioInfo audio_info_;
  std::vector<std::byte> carry_;  // a partial sample frame of the last fragment
};

// The stream settings: output size, interval from fps, cursor, audio, queue
// depth (logged with `log_depth`), NV12, the crop as source rectangle.
tvk::StreamConfig stream_config(const StreamParams& params, bool log_depth);

// Builds a stream (not started) whose callbacks feed `channels`.
Result<tvk::Capturer> build_capturer(const StreamParams& params, const StreamChannels& channels,
                                     std::string_view capture_phase, bool log_depth);

// A stream with its started flag: start and stop each reach the stream at
// most once, whoever races (changed only by compare-and-swap).
struct StreamPair {
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<tvk::Capturer> capturer;
};

// false -> true, then starts the stream on a blocking thread. Already
// started: success without touching the stream. A failure leaves the flag
// set and returns the platform's text.
asio::awaitable<Status> start_stream(StreamPair pair);
// true -> false, then stops the stream on a blocking thread ("capturer_stop"
// with the cause). Not started: success at once.
asio::awaitable<Status> stop_stream(StreamPair pair);

}  // namespace rix::recording::sources::screen_capture::macos
