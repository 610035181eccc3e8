#pragma once
// One audio track of a recording as a fragmented M4A: AAC in FFmpeg's MP4
// muxer with an empty moov written at once and self-contained fragments of
// about two seconds flushed as they complete, so that a recording stopped
// without finishing stays readable up to its last fragment.

#include <filesystem>
#include <optional>
#include <string>

#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/media_core/muxer_sink.h"

namespace rix::enc_ffmpeg::mux::fragmented_audio {

class InitError {
 public:
  enum class Kind { FFmpeg, Encoder, IO };
  InitError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string display() const;  // "FFmpeg: {}", "Encoder: {}", "IO: {}"

 private:
  Kind kind_;
  std::string text_;
};

class FragmentedAudioFile {
 public:
  // Writes to `path` with its extension replaced by "m4a".
  static Result<FragmentedAudioFile, InitError> init(std::filesystem::path path, const audio::AudioInfo& audio);
  FragmentedAudioFile(FragmentedAudioFile&&) noexcept = default;
  FragmentedAudioFile& operator=(FragmentedAudioFile&&) noexcept = delete;
  // Finishes an unfinished file; errors are ignored.
  ~FragmentedAudioFile();

  FfmpegStatus queue_frame(FramePtr frame, Duration timestamp);
  // Flushes the encoder (when frames came) and writes the trailer, once.
  FfmpegStatus finish();

  const std::filesystem::path& path() const { return path_; }

 private:
  FragmentedAudioFile(audio::aac::AACEncoder encoder, OutputPtr output, std::filesystem::path path)
      : encoder_(std::move(encoder)), output_(std::move(output)), sink_(*output_), path_(std::move(path)) {}

  std::optional<audio::aac::AACEncoder> encoder_;
  OutputPtr output_;
  media_core::MuxerSink sink_;
  bool finished_ = false;
  bool has_frames_ = false;
  std::filesystem::path path_;
};

}  // namespace rix::enc_ffmpeg::mux::fragmented_audio
