#pragma once
// The screen-video writer of a studio recording through the rix-muxer child
// (task "muxer:macos-oop"): the recording process encodes H.264 on the
// "oop-m4s-segment-encoder" thread and the child writes the fragmented MP4,
// so a crashing child costs a respawn folder, never the recording. The
// capture path never waits: frames go to the thread through a bounded
// channel with a non-blocking send, and a full channel drops and counts the
// frame. The set-up starts nothing; the thread and the child start on the
// first frame.
//
// Every wait is bounded: the thread's start-up report (10 s), the end-of-
// stream marker's room in finish (5 s) and the thread's join (10 s).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/fragment_manifest/publisher.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/audio_info.h"
#include "rix/media_info/video_info.h"
#include "rix/recording/output_pipeline/core/disk_space.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/core/pause.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/output_pipeline/core/worker_join.h"
#include "rix/recording/output_pipeline/oop_fragmented_m4s/encoder_thread.h"
#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"
#include "rix/recording/output_pipeline/segment_drop_stats.h"
#include "rix/rt/channel.h"
#include "rix/timestamp/duration.h"

namespace rix::recording::output_pipeline::oop_fragmented_m4s {

inline constexpr const char* kDropSource = "muxer:macos-oop";

struct OutOfProcessFragmentedM4SMuxerConfig {
  std::optional<fragment_manifest::SegmentSender> segment_tx;
  timestamp::Duration segment_duration = timestamp::Duration::from_secs(2);
  std::optional<SharedPauseState> shared_pause_state;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  float bpp = 0.3F;
  // Once the child wrapper's consecutive fast failures exceed this, it
  // respawns no more and the thread drains further frames unencoded.
  std::uint32_t respawn_budget = 3;
  enc_ffmpeg::video::h264::H264Preset preset = enc_ffmpeg::video::h264::H264Preset::Ultrafast;
  // The child's write, finish and start-up bounds; the disk watch's probe
  // (the real free space when empty); the encoder names to try (the
  // builder's candidates when empty).
  oop_muxer::MuxerSubprocessLimits limits;
  FreeBytesProbe free_bytes;
  std::optional<std::vector<std::string>> encoders;
};

class OutOfProcessFragmentedM4SMuxer {
 public:
  using Config = OutOfProcessFragmentedM4SMuxerConfig;

  // The set-up: the video description is required and the segments folder
  // is created (0700, with its parents); nothing starts.
  static Result<OutOfProcessFragmentedM4SMuxer> create(Config config, std::filesystem::path output_dir,
                                                       std::optional<media_info::VideoInfo> video_info,
                                                       PauseFlag pause);
  static asio::awaitable<Result<OutOfProcessFragmentedM4SMuxer>> setup(
      Config config, std::filesystem::path output_dir, std::optional<media_info::VideoInfo> video_info,
      std::optional<media_info::AudioInfo> /*audio_info*/, PauseFlag pause, TaskPool& /*pool*/) {
    co_return create(std::move(config), std::move(output_dir), video_info, std::move(pause));
  }

  OutOfProcessFragmentedM4SMuxer(OutOfProcessFragmentedM4SMuxer&&) noexcept = default;
  OutOfProcessFragmentedM4SMuxer& operator=(OutOfProcessFragmentedM4SMuxer&&) noexcept = default;
  ~OutOfProcessFragmentedM4SMuxer() = default;

  // Fills the shared sender that the drop statistics and the encoder thread
  // report through.
  void set_health_sender(HealthSender health) { health_.set(std::move(health)); }
  // Pause-adjusts the timestamp, starts the encoder thread (and with it the
  // child) on the first frame and hands the frame over without waiting.
  Status send_video_frame(media_frame::Frame frame, timestamp::Duration timestamp);
  // Asks the thread to end after the queued frames (sleeps at most 250 ms).
  void stop();
  // Delivers the end-of-stream marker, joins the thread (10 s) and
  // classifies its result: a child whose output is unusable is an inner
  // error, everything else that failed is the outer error.
  Result<Status> finish(timestamp::Duration final_timestamp);

  bool started() const { return started_; }
  const SegmentDropStats& frame_stats() const { return stats_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  const SharedPauseState& pause_state() const { return pause_; }
  // The running child's pid (0 when none runs), and the frames encoded.
  pid_t child_pid() const { return thread_state_ ? thread_state_->child_pid.load() : 0; }
  std::uint64_t encoded_frames() const { return thread_state_ ? thread_state_->encoded_frames.load() : 0; }

 private:
  OutOfProcessFragmentedM4SMuxer(Config config, std::filesystem::path output_dir, media_info::VideoInfo video_info,
                                 SharedPauseState pause);
  Status start_encoder();

  Config config_;
  std::filesystem::path output_dir_;
  media_info::VideoInfo video_info_;
  SharedPauseState pause_;
  SharedHealthSender health_;
  SegmentDropStats stats_;
  std::optional<rt::Sender<FrameItem>> encoder_tx_;
  std::optional<WorkerHandle> encoder_thread_;
  std::shared_ptr<OopEncoderThreadState> thread_state_;
  bool started_ = false;
};

}  // namespace rix::recording::output_pipeline::oop_fragmented_m4s
