#pragma once
// The in-process fragmented muxers of a studio recording's screen and camera
// tracks: an init segment and numbered media segments with a manifest,
// written by the segmented H.264 encoder on a dedicated encoder thread
// ("m4s-segment-encoder", "m4s-camera-segment-encoder"). The capture path
// never waits: frames go to the thread through a bounded channel with a
// non-blocking send, and a full channel drops and counts the frame. The
// encoder and its thread start on the first frame.
//
// Every wait is bounded: the thread's start-up report (5 s), the end-of-
// stream marker's room in finish (5 s) and the thread's join (5 s).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/enc_ffmpeg/mux/segmented_stream.h"
#include "rix/fragment_manifest/publisher.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/audio_info.h"
#include "rix/media_info/video_info.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/core/pause.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/output_pipeline/core/worker_join.h"
#include "rix/recording/output_pipeline/segment_drop_stats.h"
#include "rix/rt/channel.h"
#include "rix/timestamp/duration.h"

namespace rix::recording::output_pipeline::macos_fragmented_m4s {

inline constexpr const char* kLogTarget = "rix_recording::output_pipeline::macos_fragmented_m4s";
inline constexpr const char* kMuxerBufferSizeEnv = "RIX_MUXER_BUFFER_SIZE";

// The texts and values in which the screen and camera muxers differ.
struct Profile {
  const char* drop_source;
  const char* thread_name;
  bool hw_input;
  const char* buffer_size_message;
  const char* start_message;
  const char* start_failure;
  const char* send_failure;
  const char* stop_closed;
  const char* stop_still_full;
  const char* name;
  const char* finish_context;
  const char* missing_video;
  const char* poisoned;
  const char* folder_failure;  // "...: " followed by the folder in quotes
};
extern const Profile kScreenProfile;
extern const Profile kCameraProfile;

// Creates a segments folder with its missing parents (0700: a recording is
// private); an existing folder is kept as it is. The error is `prefix`
// followed by the folder in double quotes, caused by the file-system error.
Status create_segments_folder(const std::filesystem::path& folder, std::string_view prefix);

// RIX_MUXER_BUFFER_SIZE: an unsigned decimal (one optional "+"), else 60;
// 0 is raised to 1 (a channel holds at least one frame).
std::size_t muxer_buffer_size();

struct M4SMuxerConfig {
  timestamp::Duration segment_duration = timestamp::Duration::from_secs(2);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  float bpp = 0.1F;
  enc_ffmpeg::video::h264::H264Preset preset = enc_ffmpeg::video::h264::H264Preset::Medium;
  // Where finished segments (and the init segment) are announced.
  std::optional<fragment_manifest::SegmentSender> segment_tx;
  // The pause state of the recording's other tracks; without it the muxer
  // makes its own over the pipeline's pause flag.
  std::optional<SharedPauseState> shared_pause_state;
};

// A frame and its pause-adjusted timestamp, or the end of the stream.
struct M4SFrameItem {
  bool end = false;
  media_frame::Frame frame;
  timestamp::Duration timestamp;
  static M4SFrameItem end_of_stream() { return {true, {}, {}}; }
};

class FragmentedM4SMuxerBase {
 public:
  FragmentedM4SMuxerBase(FragmentedM4SMuxerBase&&) noexcept = default;
  FragmentedM4SMuxerBase& operator=(FragmentedM4SMuxerBase&&) noexcept = default;
  ~FragmentedM4SMuxerBase() = default;

  void set_health_sender(HealthSender health) { health_.set(std::move(health)); }
  // Pause-adjusts the timestamp, starts the encoder on the first frame and
  // hands the frame to the encoder thread without waiting (a full channel
  // drops it). Frames while paused or after finish are released silently.
  Status send_video_frame(media_frame::Frame frame, timestamp::Duration timestamp);
  // Asks the thread to end after the queued frames (sleeps at most 250 ms).
  void stop();
  // Delivers the end-of-stream marker, joins the thread and finishes the
  // encoder; the outer result is always success, every problem is inner.
  Result<Status> finish(timestamp::Duration final_timestamp);

  bool started() const { return started_; }
  const SegmentDropStats& frame_stats() const { return stats_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  const SharedPauseState& pause_state() const { return pause_; }

 protected:
  FragmentedM4SMuxerBase(const Profile& profile, M4SMuxerConfig config, std::filesystem::path output_dir,
                         media_info::VideoInfo video_info, PauseFlag pause_flag);
  // The set-up routine's part: the video description is required and the
  // segments folder is created (0700, with its parents).
  static Status check_setup(const Profile& profile, const std::filesystem::path& output_dir,
                            const std::optional<media_info::VideoInfo>& video_info);

 private:
  Status start_encoder();

  const Profile* profile_;
  M4SMuxerConfig config_;
  std::filesystem::path output_dir_;
  media_info::VideoInfo video_info_;
  SharedPauseState pause_;
  SharedHealthSender health_;
  SegmentDropStats stats_;
  std::optional<rt::Sender<M4SFrameItem>> encoder_tx_;
  std::shared_ptr<Mutex<enc_ffmpeg::mux::segmented_stream::SegmentedVideoEncoder>> encoder_;
  std::shared_ptr<fragment_manifest::SegmentPublisher> publisher_;
  std::optional<WorkerHandle> encoder_thread_;
  bool started_ = false;
};

// One track's muxer: screen (task "muxer:macos-fragmented") or camera (task
// "muxer:macos-fragmented-camera"), by its profile.
template <const Profile& P>
class FragmentedM4SMuxer : public FragmentedM4SMuxerBase {
 public:
  using Config = M4SMuxerConfig;
  // The set-up: the video description is required and the segments folder
  // is created.
  static Result<FragmentedM4SMuxer> create(Config config, std::filesystem::path output_dir,
                                           std::optional<media_info::VideoInfo> video_info, PauseFlag pause) {
    RIX_TRY(check_setup(P, output_dir, video_info));
    return FragmentedM4SMuxer(std::move(config), std::move(output_dir), *video_info, std::move(pause));
  }
  static asio::awaitable<Result<FragmentedM4SMuxer>> setup(Config config, std::filesystem::path output_dir,
                                                           std::optional<media_info::VideoInfo> video_info,
                                                           std::optional<media_info::AudioInfo> /*audio_info*/,
                                                           PauseFlag pause, TaskPool& /*pool*/) {
    co_return create(std::move(config), std::move(output_dir), video_info, std::move(pause));
  }

 private:
  FragmentedM4SMuxer(Config config, std::filesystem::path output_dir, media_info::VideoInfo video_info, PauseFlag pause)
      : FragmentedM4SMuxerBase(P, std::move(config), std::move(output_dir), video_info, std::move(pause)) {}
};

using MacOSFragmentedM4SMuxer = FragmentedM4SMuxer<kScreenProfile>;
using MacOSFragmentedM4SCameraMuxer = FragmentedM4SMuxer<kCameraProfile>;

}  // namespace rix::recording::output_pipeline::macos_fragmented_m4s
