#pragma once
// ProRes 4444 with 16-bit alpha ("prores_ks") for MOV exports with an alpha
// channel: frames are converted (bicubic) to 10-bit YUVA 4:4:4 unless they
// already are that at the output size.

#include <optional>
#include <string>
#include <utility>

#include "rix/enc_ffmpeg/base.h"
#include "rix/enc_ffmpeg/video/converter.h"
#include "rix/media_info/video_info.h"

namespace rix::enc_ffmpeg::video::prores {

// "Codec not found" or an FFmpeg error's own text.
class ProResBuildError {
 public:
  static ProResBuildError codec_not_found() { return ProResBuildError(true, 0); }
  static ProResBuildError ffmpeg(int code) { return ProResBuildError(false, code); }
  bool is_codec_not_found() const { return not_found_; }
  int code() const { return code_; }
  std::string display() const { return not_found_ ? "Codec not found" : media_info::ffmpeg_error_text(code_); }

 private:
  ProResBuildError(bool nf, int code) : not_found_(nf), code_(code) {}
  bool not_found_;
  int code_;
};

class QueueFrameError {
 public:
  enum class Kind { Converter, Encode };
  QueueFrameError(Kind kind, FfmpegError e) : kind_(kind), error_(e) {}
  Kind kind() const { return kind_; }
  std::string display() const { return (kind_ == Kind::Converter ? "Converter: " : "Encode: ") + error_.display(); }

 private:
  Kind kind_;
  FfmpegError error_;
};

class ProResEncoder {
 public:
  EncoderBase base;
  std::optional<Converter> converter;
  FramePtr converted_frame;
  CodecContextPtr codec;

  // Stamps, converts when needed, encodes and hands what is ready to the sink.
  Result<void, QueueFrameError> queue_frame(FramePtr frame, Duration timestamp, PacketSink& sink);
  // Drains the codec and ends the sink's stream.
  FfmpegStatus finish(PacketSink& sink) { return base.process_eof(sink, *codec); }
};

struct ProResEncoderBuilder {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  media_info::VideoInfo input;

  // Adds one video stream to `output` (before its header is written).
  Result<ProResEncoder, ProResBuildError> build(AVFormatContext& output) const;
};

}  // namespace rix::enc_ffmpeg::video::prores
