#pragma once
// MP4Encoder: writes one MP4 through the asset writer from captured video
// frames (sample buffers holding a frame) and FFmpeg audio frames (32-bit
// float, packed or planar). It keeps one timeline for both streams: the
// session starts at time zero, paused spans are cut out through a timestamp
// offset, video presentation times stay strictly increasing (the newest frame
// is held back until the next one gives its duration), audio never overlaps
// itself, and neither stream runs more than 2 s ahead of the other.
//
// The encoder has no lock: its owner keeps it behind one lock shared by the
// video and audio threads, and retries a frame refused with NotReadyForMore
// after releasing that lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rix/asset_writer/asset_writer.h"
#include "rix/media_info/audio_info.h"
#include "rix/media_info/video_info.h"
#include "rix/timestamp/duration.h"

namespace rix::enc_avfoundation::mp4 {

using asset_writer::SampleBuffer;
using media_info::AudioInfo;
using media_info::VideoInfo;
using timestamp::Duration;

inline constexpr const char* kLogTarget = "rix_enc_avfoundation::mp4";

enum class BitrateProfile : std::uint8_t { Compatibility = 0, Balanced = 1, Ultra = 2 };
const char* profile_name(BitrateProfile p);

class InitError {
 public:
  enum class Kind {
    AssetWriterCreate,
    VideoAssetWriterInputCreate,
    AddVideoInput,
    AudioAssetWriterInputCreate,
    AddAudioInput,
    AudioResampler,
    InvalidConfig,
    OutputPath,
    StartWritingFailed
  };
  InitError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string text_;
};

class QueueFrameError {
 public:
  enum class Kind {
    AppendError,
    Failed,
    WriterFailed,
    Finished,
    Construct,
    NotReadyForMore,
    NoEncoder,
    ResamplingFailed
  };
  QueueFrameError(Kind kind, std::string text = {}, int code = 0)
      : kind_(kind), text_(std::move(text)), code_(code) {}  // NOLINT(google-explicit-constructor)
  Kind kind() const { return kind_; }
  std::string display() const;
  friend bool operator==(const QueueFrameError& a, const QueueFrameError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
  std::string text_;
  int code_;
};

enum class FinishError { NotWriting, NoFrames, Failed };
const char* finish_error_text(FinishError e);  // "NotWriting", "NoFrames", "Failed"

// The monotonic clock and sleep of the bounded wait for the writer.
struct WaitClock {
  std::function<std::chrono::nanoseconds()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static WaitClock system();
};

// Polls the writer every 10 ms until it completes (success) or fails, giving
// up after 10 s; warns every 2 s while it is still writing.
bool wait_for_writer_finished(const asset_writer::StatusSource& writer, const WaitClock& clock = WaitClock::system());

// Bit rate and key-frame interval of the encoded video.
float video_bit_rate(std::uint32_t width, std::uint32_t height, float fps, BitrateProfile profile, bool instant_mode);
std::int32_t key_frame_interval(float fps);

class MP4Encoder {
 public:
  static Result<std::unique_ptr<MP4Encoder>, InitError> init(std::filesystem::path path, VideoInfo video_config,
                                                             std::optional<AudioInfo> audio_config,
                                                             std::optional<std::uint32_t> output_height,
                                                             BitrateProfile bitrate_profile, bool instant_mode);
  // Finishes (errors ignored) and releases everything.
  ~MP4Encoder();
  MP4Encoder(const MP4Encoder&) = delete;
  MP4Encoder& operator=(const MP4Encoder&) = delete;

  Result<void, QueueFrameError> queue_video_frame(SampleBuffer sample_buffer, Duration timestamp);
  Result<void, QueueFrameError> queue_audio_frame(const AVFrame& frame, Duration timestamp);
  void pause();
  void resume();
  Result<void, FinishError> finish(std::optional<Duration> end);

  // For tests: the wait used by finish.
  void set_wait_clock(WaitClock clock) { wait_clock_ = std::move(clock); }

  // State, for owners and tests.
  asset_writer::AssetWriter& writer() { return *writer_; }
  std::uint32_t output_width() const { return out_width_; }
  std::uint32_t output_height() const { return out_height_; }
  std::uint32_t audio_target_rate() const { return audio_target_rate_; }
  bool has_resampler() const { return audio_resampler_ != nullptr; }
  Duration timestamp_offset() const { return timestamp_offset_; }
  std::optional<std::int64_t> last_audio_end_pts() const { return last_audio_end_pts_; }
  std::optional<std::int32_t> last_audio_timescale() const { return last_audio_timescale_; }
  std::optional<Duration> last_video_pts() const { return last_video_pts_; }
  std::optional<Duration> pending_video_pts() const { return pending_ ? std::optional(pending_->pts) : std::nullopt; }
  std::optional<Duration> pause_start() const { return pause_start_; }
  std::uint64_t mismatch_count() const { return mismatch_count_; }
  std::uint64_t video_frames() const { return video_frames_; }
  std::uint64_t audio_frames() const { return audio_frames_; }
  bool session_started() const { return session_started_; }
  bool paused() const { return paused_; }
  bool finished() const { return finished_; }
  bool failed() const { return failed_; }
  // The session end handed to the writer by the last finish, in microseconds.
  std::optional<std::int64_t> session_end_us() const;
  float video_bit_rate_value() const { return bit_rate_; }
  std::int32_t key_frame_interval_value() const { return key_frame_interval_; }

 private:
  struct Pending {
    SampleBuffer sample;
    Duration pts;
    std::optional<Duration> deferred_offset;
  };

  MP4Encoder() = default;
  Duration nominal_frame_interval() const;
  void start_session_if_needed();
  void account_resume(Duration timestamp);
  Result<void, QueueFrameError> append_sample_buffer(asset_writer::AssetWriterInput& input, const SampleBuffer& sample);
  Result<void, QueueFrameError> append_pending_video(Pending held, Duration duration);

  std::unique_ptr<asset_writer::AssetWriter> writer_;
  asset_writer::AssetWriterInput* video_input_ = nullptr;
  asset_writer::AssetWriterInput* audio_input_ = nullptr;
  struct SwrFree {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
  };
  std::unique_ptr<SwrContext, SwrFree> audio_resampler_;
  AVChannelLayout resampler_layout_{};
  AVSampleFormat resampler_format_ = AV_SAMPLE_FMT_NONE;
  std::uint32_t audio_target_rate_ = 0;
  VideoInfo video_config_;
  std::uint64_t input_width_ = 0, input_height_ = 0;
  std::uint32_t out_width_ = 0, out_height_ = 0;
  float bit_rate_ = 0;
  std::int32_t key_frame_interval_ = 0;
  bool instant_mode_ = false;
  Duration timestamp_offset_;
  std::optional<std::int64_t> last_audio_end_pts_;
  std::optional<std::int32_t> last_audio_timescale_;
  std::optional<Duration> last_video_timestamp_;
  std::optional<Duration> pause_start_;
  std::optional<Duration> last_timestamp_;
  std::optional<Duration> last_video_pts_;
  std::optional<Pending> pending_;
  std::uint64_t mismatch_count_ = 0, video_frames_ = 0, audio_frames_ = 0;
  bool session_started_ = false, writing_ = false, finished_ = false, paused_ = false, failed_ = false;
  WaitClock wait_clock_ = WaitClock::system();
};

}  // namespace rix::enc_avfoundation::mp4
