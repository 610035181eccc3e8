#pragma once
// A plain MP4 file written through FFmpeg (export): an H.264 video encoder,
// an optional audio encoder and the output they write into through the
// in-process muxer sink. Finishing
// drains video, then audio, then writes the trailer; drain failures are
// reported in the outcome but never keep the trailer from being written.

#include <memory>

#include "rix/enc_ffmpeg/audio/audio_encoder.h"
#include "rix/enc_ffmpeg/mux/writer_errors.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/media_core/muxer_sink.h"

namespace rix::enc_ffmpeg::mux::mp4 {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::mux::mp4";

using mux::FinishError;

struct FinishOutcome {
  FfmpegStatus video;
  FfmpegStatus audio;  // success without an audio encoder
};

class MP4File {
 public:
  // Takes an output whose header the caller has written, with the encoders'
  // streams in it.
  MP4File(video::h264::H264Encoder video, OutputPtr output, std::unique_ptr<audio::AudioEncoder> audio);
  MP4File(MP4File&&) noexcept = default;
  MP4File& operator=(MP4File&&) = delete;
  // An unfinished file is finished; the result is ignored.
  ~MP4File();

  Result<void, video::h264::QueueFrameError> queue_video_frame(FramePtr frame, Duration timestamp);
  FfmpegStatus queue_audio_frame(FramePtr frame);

  // Once: a second call is "Already finished" and writes nothing.
  Result<FinishOutcome, FinishError> finish();
  AVFormatContext& output() { return *output_; }

 private:
  video::h264::H264Encoder video_;
  OutputPtr output_;
  media_core::MuxerSink sink_;
  std::unique_ptr<audio::AudioEncoder> audio_;
  bool finished_ = false;
};

}  // namespace rix::enc_ffmpeg::mux::mp4
