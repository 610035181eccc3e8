#pragma once
// An asset writer: writes one MP4 file from timed samples. Video samples carry
// a captured frame, audio samples carry 32-bit float PCM; the writer encodes
// them itself (H.264 video, hardware encoder first and libx264 as fallback;
// AAC audio) and muxes them. Its life cycle is the usual one for such writers:
// create, add inputs, start writing, start a session at a source time, append
// samples per input, end the session, mark inputs finished, finish writing
// (completes asynchronously: poll status()).
//
// Calls are not synchronised: the owner serialises them (status() may be read
// from any thread).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/media_frame/frame.h"

namespace rix::asset_writer {

// A time as value / timescale; an invalid time has timescale 0.
struct Time {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  static constexpr Time invalid() { return {}; }
  static constexpr Time zero() { return {0, 1}; }
  bool valid() const { return timescale > 0; }
  double seconds() const { return valid() ? static_cast<double>(value) / timescale : 0.0; }
  friend bool operator==(const Time&, const Time&) = default;
};

struct SampleTiming {
  Time duration;
  Time presentation;
  Time decode = Time::invalid();
};

// 32-bit float PCM: `planar` holds one block per channel one after another.
struct PcmBlock {
  std::vector<std::uint8_t> data;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool planar = false;
  std::uint32_t samples = 0;
};

struct SampleBuffer {
  std::optional<media_frame::Frame> image;  // video
  std::optional<PcmBlock> pcm;              // audio
  SampleTiming timing;
  bool ready = true;
};

enum class WriterStatus { Unknown, Writing, Completed, Failed, Cancelled };
const char* status_name(WriterStatus status);  // "Unknown", "Writing", ...

struct VideoSettings {
  std::uint32_t width = 0, height = 0;  // the encoded size
  media_info::VideoInfo source;         // the frames that will be appended
  double average_bit_rate = 0;
  bool allow_frame_reordering = false;
  float expected_source_frame_rate = 0;
  std::int32_t max_key_frame_interval = 0;
  // Colour: BT.709 transfer, primaries and matrix, always.
};

struct AudioSettings {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// What a writer call refused (the writer's exceptions).
struct Exception {
  std::string reason;
};

class AssetWriter;

class AssetWriterInput {
 public:
  bool is_ready_for_more_media_data() const;
  void set_expects_media_data_in_real_time(bool v) { real_time_ = v; }
  bool expects_media_data_in_real_time() const { return real_time_; }
  void mark_as_finished() { finished_ = true; }
  bool is_video() const { return video_.has_value(); }

 private:
  friend class AssetWriter;
  AssetWriter* writer_ = nullptr;
  std::optional<VideoSettings> video_;
  std::optional<AudioSettings> audio_;
  bool real_time_ = false;
  bool finished_ = false;
  unsigned stream_index_ = 0;
};

// The writer's status and error, as a finish waits on them.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual WriterStatus status() const = 0;
  virtual std::string error_text() const = 0;
};

class AssetWriter : public StatusSource {
 public:
  // A writer for an MP4 at `path` (the file is created by start_writing).
  static Result<std::unique_ptr<AssetWriter>> create(const std::filesystem::path& path);
  ~AssetWriter() override;

  Result<AssetWriterInput*, Exception> add_video_input(const VideoSettings& settings);
  Result<AssetWriterInput*, Exception> add_audio_input(const AudioSettings& settings);

  // Opens the file and writes its header; false (with error_text) on failure.
  bool start_writing();
  void start_session(Time source_time);
  void end_session(Time source_time) { session_end_ = source_time; }
  // Encodes and writes one sample. false: not appended (read status()).
  Result<bool, Exception> append(AssetWriterInput& input, const SampleBuffer& sample);
  // Drains the encoders and writes the trailer on a thread of its own.
  void finish_writing();

  WriterStatus status() const override { return status_.load(); }
  std::string error_text() const override;
  std::optional<Time> session_start() const { return session_start_; }
  std::optional<Time> session_end() const { return session_end_; }
  const std::filesystem::path& path() const { return path_; }
  // The encoder chosen for the video input ("libx264", "h264_vaapi").
  std::string video_encoder_name() const;

 private:
  friend class AssetWriterInput;
  AssetWriter() = default;
  void fail(std::string text);
  Status finish_on_thread();
  Result<bool, Exception> append_video(AssetWriterInput& input, const SampleBuffer& sample);
  Result<bool, Exception> append_audio(AssetWriterInput& input, const SampleBuffer& sample);

  std::filesystem::path path_;
  enc_ffmpeg::OutputPtr output_;
  std::optional<media_core::MuxerSink> sink_;  // over output_, from its creation
  std::vector<std::unique_ptr<AssetWriterInput>> inputs_;
  std::optional<enc_ffmpeg::video::h264::H264Encoder> video_;
  std::optional<enc_ffmpeg::audio::aac::AACEncoder> audio_;
  std::optional<Time> session_start_;
  std::optional<Time> session_end_;
  std::int64_t last_video_pts_us_ = INT64_MIN;
  std::atomic<WriterStatus> status_{WriterStatus::Unknown};
  mutable std::mutex error_mutex_;
  std::string error_;
  std::thread finisher_;
};

}  // namespace rix::asset_writer
