#include "rix/enc_ffmpeg/mux/mp4.h"

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::enc_ffmpeg::mux::mp4 {

MP4File::MP4File(video::h264::H264Encoder video, OutputPtr output, std::unique_ptr<audio::AudioEncoder> audio)
    : video_(std::move(video)), output_(std::move(output)), sink_(*output_), audio_(std::move(audio)) {}

MP4File::~MP4File() {
  if (output_) (void)finish();
}

Result<void, video::h264::QueueFrameError> MP4File::queue_video_frame(FramePtr frame, Duration timestamp) {
  return video_.queue_frame(std::move(frame), timestamp, sink_);
}

FfmpegStatus MP4File::queue_audio_frame(FramePtr frame) {
  if (!audio_) return std::unexpected(FfmpegError{AVERROR(EINVAL)});
  return audio_->send_frame(std::move(frame), sink_);
}

Result<FinishOutcome, FinishError> MP4File::finish() {
  if (finished_) return std::unexpected(FinishError::already_finished());
  finished_ = true;
  log::info(kLogTarget, "MP4Encoder: Finishing encoding");
  FinishOutcome outcome{video_.flush(sink_), {}};
  if (!outcome.video) log::error(kLogTarget, fmt::format("Failed to finish video encoder: {}", outcome.video.error()));
  if (audio_) {
    log::info(kLogTarget, "MP4Encoder: Flushing audio encoder");
    outcome.audio = audio_->flush(sink_);
    if (!outcome.audio)
      log::error(kLogTarget, fmt::format("Failed to finish audio encoder: {}", outcome.audio.error()));
  }
  log::info(kLogTarget, "MP4Encoder: Writing trailer");
  if (const int rc = av_write_trailer(output_.get()); rc < 0)
    return std::unexpected(FinishError::ffmpeg(FfmpegError{rc}));
  return outcome;
}

}  // namespace rix::enc_ffmpeg::mux::mp4
