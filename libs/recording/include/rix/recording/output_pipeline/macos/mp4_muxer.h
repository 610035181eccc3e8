#pragma once
// The asset-writer MP4 muxers: the screen track (with the pipeline's audio,
// when it has any) and the camera track, each written as one MP4 through
// MP4Encoder. Capture never waits for the writer: the pipeline's tasks hand
// frames over with non-blocking sends into bounded channels, and one video
// and (with audio) one audio encoder thread per muxer feed the shared
// encoder. A full channel drops and counts the frame. A failure that makes
// writing pointless is recorded once in the fatal-error slot; every send
// then returns it, so that the pipeline stops. finish ends the threads with
// bounded joins and, for the screen track, closes the file even after a
// thread missed its limit.
//
// Bounded where the design leaves waits open: the threads' start-up reports
// (5 s each, on a blocking thread), the end-of-stream markers of stop (2 s)
// and finish (5 s), and the encoder lock in finish (5 s).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/enc_avfoundation/mp4.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/audio_info.h"
#include "rix/media_info/video_info.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/core/pause.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/output_pipeline/core/worker_join.h"
#include "rix/recording/output_pipeline/macos/encoder_support.h"
#include "rix/rt/channel.h"
#include "rix/rt/runtime.h"
#include "rix/timestamp/duration.h"

namespace rix::recording::output_pipeline::macos {

inline constexpr const char* kLogTarget = "rix_recording::output_pipeline::macos";

struct Mp4MuxerConfig {
  std::optional<std::uint32_t> output_height;
  bool instant_mode = false;
  bool ultra = false;  // screen only
  bool compatibility = false;
};

struct Mp4VideoItem {
  enum class Kind : std::uint8_t { Frame, Pause, Resume, End };
  Kind kind = Kind::End;
  media_frame::Frame frame;
  timestamp::Duration timestamp;
};

struct Mp4AudioItem {
  bool end = true;
  std::shared_ptr<AVFrame> frame;
  timestamp::Duration timestamp;
};

// The texts and values in which the screen and camera muxers differ.
struct Mp4Profile;
extern const Mp4Profile kScreenMp4Profile;
extern const Mp4Profile kCameraMp4Profile;

class Mp4MuxerBase {
 public:
  Mp4MuxerBase(Mp4MuxerBase&&) noexcept;
  Mp4MuxerBase& operator=(Mp4MuxerBase&&) noexcept;
  ~Mp4MuxerBase();

  void set_health_sender(HealthSender health);
  Status send_video_frame(media_frame::Frame frame, timestamp::Duration timestamp);
  Status send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp);
  void stop();
  Result<Status> finish(timestamp::Duration timestamp);

  const FrameDropTracker& frame_drops() const { return drops_; }
  std::optional<std::string> fatal_error() const { return fatal_error_message(fatal_); }
  std::uint64_t video_frames() const;
  std::uint64_t audio_frames() const;

 protected:
  explicit Mp4MuxerBase(const Mp4Profile& profile);
  // Checks the disk, opens the encoder and starts the threads.
  Status open(const Mp4MuxerConfig& config, const std::filesystem::path& output,
              const std::optional<media_info::VideoInfo>& video_info,
              const std::optional<media_info::AudioInfo>& audio_info, PauseFlag pause_flag);

 private:
  struct State;
  const Mp4Profile* profile_;
  std::unique_ptr<State> state_;
  FrameDropTracker drops_;
  std::optional<ChannelPressureTracker> video_pressure_;
  std::optional<ChannelPressureTracker> audio_pressure_;
  PauseFlag pause_flag_;
  FatalErrorSlot fatal_;
  SharedHealthSender health_;
  bool pause_sent_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> video_count_;
  std::shared_ptr<std::atomic<std::uint64_t>> audio_count_;
};

// One track's muxer: screen (task "muxer:macos-mp4") or camera (task
// "muxer:macos-mp4-camera"), by its profile.
template <const Mp4Profile& P>
class Mp4Muxer : public Mp4MuxerBase {
 public:
  using Config = Mp4MuxerConfig;
  // Blocks: checks the disk, opens the encoder and starts the threads.
  static Result<Mp4Muxer> create(const Config& config, const std::filesystem::path& output,
                                 const std::optional<media_info::VideoInfo>& video_info,
                                 const std::optional<media_info::AudioInfo>& audio_info, PauseFlag pause_flag) {
    Mp4Muxer muxer;
    RIX_TRY(muxer.open(config, output, video_info, audio_info, std::move(pause_flag)));
    return muxer;
  }
  // create on a blocking thread, never on a runtime worker.
  static asio::awaitable<Result<Mp4Muxer>> setup(Config config, std::filesystem::path output,
                                                 std::optional<media_info::VideoInfo> video_info,
                                                 std::optional<media_info::AudioInfo> audio_info, PauseFlag pause_flag,
                                                 TaskPool& /*pool*/) {
    auto job = rt::spawn_blocking([config, output, video_info, audio_info, pause_flag] {
      return create(config, output, video_info, audio_info, pause_flag);
    });
    auto wait = job.join();
    auto joined = co_await std::move(wait);
    if (!joined) co_return std::unexpected(Error(joined.error().display()));
    co_return std::move(*joined);
  }

 private:
  Mp4Muxer() : Mp4MuxerBase(P) {}
};

using AVFoundationMp4Muxer = Mp4Muxer<kScreenMp4Profile>;
using AVFoundationCameraMuxer = Mp4Muxer<kCameraMp4Profile>;

// The bitrate profile and the encoder's instant flag for a configuration.
std::pair<enc_avfoundation::mp4::BitrateProfile, bool> bitrate_profile(const Mp4MuxerConfig& config, bool screen);

}  // namespace rix::recording::output_pipeline::macos
