#pragma once
// The screen's video source of an output pipeline, its restart monitor
// ("screen-capture-monitor") and the relay of its own health events
// ("screen-capture-stall-forwarder").
//
// Set-up starts the two tasks; start starts the stream once and a task that
// hands captured frames on into the pipeline's frame channel in order,
// waiting for room; stop stops the stream that runs now (the one the monitor
// rebuilt after a restart, if any, and the first one) once, within 5 s.
//
// The monitor answers a system stop by rebuilding and restarting the stream
// after 2 s, at most 3 times over the source's life; a user stop ends the
// pipeline; a display that went away, a failed rebuild, a fourth system stop
// or an unknown error fail the task.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/sources/screen_capture/macos/stream.h"

namespace rix::recording::sources::screen_capture::macos {

inline constexpr std::uint32_t kMaxRestarts = 3;

// The stream the monitor installed after its last restart. Once the source
// has stopped, the slot is closed: a rebuild that finishes later stops its
// own stream instead of leaving it running.
struct CapturerSlot {
  std::mutex mutex;
  std::optional<StreamPair> current;
  bool closed = false;
};

// What set-up receives from the configuration (to_sources).
struct VideoSourceParts {
  StreamPair stream;
  StreamParams params;
  StreamChannels channels;  // for rebuilt streams
  std::shared_ptr<VideoFrameReceiver> frames;
  rt::BroadcastReceiver<tvk::StreamError> stop_errors;
  std::optional<HealthReceiver> health;  // the source's own events
  media_info::VideoInfo info;
  // Pauses of the monitor (tests shorten them).
  std::chrono::steady_clock::duration restart_pause = std::chrono::seconds(2);
};

// The pieces the monitor works with.
struct MonitorInputs {
  rt::BroadcastReceiver<tvk::StreamError> stop_errors;
  StreamPair initial;
  rt::CancellationToken source_token;
  std::shared_ptr<CapturerSlot> slot;
  std::shared_ptr<std::atomic<bool>> shared_cell;
  rt::CancellationToken pipeline_stop;
  HealthSender health;
  StreamParams params;
  StreamChannels channels;
  std::chrono::steady_clock::duration restart_pause = std::chrono::seconds(2);
};

// The "screen-capture-monitor" task body.
asio::awaitable<Status> monitor_stream(MonitorInputs in);
// The rebuild of a stopped stream: fresh display list, same settings and
// channels, a new started flag, started. "Display not found during restart:
// {}" when the display is not listed.
asio::awaitable<Result<StreamPair>> rebuild_capturer(const StreamParams& params, const StreamChannels& channels);
// The "screen-capture-stall-forwarder" task body: relays the source's events
// to the pipeline until the token is cancelled or every sender is gone.
asio::awaitable<Status> forward_stall_events(rt::CancellationToken token, HealthReceiver rx, HealthSender health);

class VideoSource {
 public:
  using Config = VideoSourceParts;

  static asio::awaitable<Result<std::shared_ptr<VideoSource>>> setup(Config config, SetupCtx& ctx);
  media_info::VideoInfo video_info() const { return info_; }
  asio::awaitable<Status> start(VideoFrameSender tx);
  asio::awaitable<Status> stop();

  // The stream that runs now (the rebuilt one after a restart).
  StreamPair current_stream() const;
  const rt::CancellationToken& source_token() const { return token_; }

  VideoSource(StreamPair initial, std::shared_ptr<CapturerSlot> slot, std::shared_ptr<VideoFrameReceiver> frames,
              media_info::VideoInfo info, rt::CancellationToken token, HealthSender health,
              std::shared_ptr<VideoCaptureCounters> counters);

 private:
  StreamPair initial_;
  std::shared_ptr<CapturerSlot> slot_;
  std::shared_ptr<VideoFrameReceiver> frames_;
  media_info::VideoInfo info_;
  rt::CancellationToken token_;
  HealthSender health_;
  std::shared_ptr<VideoCaptureCounters> counters_;
  std::atomic<bool> forwarding_{false};
};

}  // namespace rix::recording::sources::screen_capture::macos
