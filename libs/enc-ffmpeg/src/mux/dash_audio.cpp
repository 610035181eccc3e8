#include "rix/enc_ffmpeg/mux/dash_audio.h"

#include <cmath>

#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/log/log.h"
#include "segmented_common.h"

namespace rix::enc_ffmpeg::mux::dash_audio {

timestamp::Duration priming_duration(int initial_padding, int sample_rate) {
  if (initial_padding <= 0 || sample_rate <= 0) return timestamp::Duration::zero();
  const double secs = static_cast<double>(initial_padding) / static_cast<double>(sample_rate);
  return timestamp::Duration::from_nanos(static_cast<std::uint64_t>(std::llround(secs * 1e9)));
}

Result<DashAudioSegmentEncoder, InitError> DashAudioSegmentEncoder::init(const std::filesystem::path& output_dir,
                                                                         const audio::AudioInfo& input,
                                                                         timestamp::Duration segment_duration,
                                                                         std::shared_ptr<SegmentListener> listener) {
  OutputPtr output = RIX_TRY(segmented::open_segmented_output(output_dir, segment_duration, false));
  auto encoder = audio::aac::AACEncoder::init(input, *output);
  if (!encoder) return std::unexpected(InitError(InitError::Kind::Encoder, encoder.error().display()));
  if (output->nb_streams == 0)
    return std::unexpected(InitError(InitError::Kind::FFmpeg, FfmpegError{AVERROR_STREAM_NOT_FOUND}.display()));
  const AVCodecParameters& par = *output->streams[0]->codecpar;
  const timestamp::Duration priming = priming_duration(par.initial_padding, par.sample_rate);
  RIX_TRY(segmented::write_header(*output));

  std::error_code ec;
  log::info(kLogTarget, "Initialized DASH audio segment encoder (init.mp4 + m4s segments)",
            {{"path", output_dir.string()},
             {"segment_duration_secs", segment_duration.secs()},
             {"init_exists", std::filesystem::exists(output_dir / kInitSegmentName, ec)}});

  DashAudioSegmentEncoder self(std::move(*encoder), std::move(output), output_dir, std::move(listener), priming);
  self.listener_->started(priming);
  return self;
}

Result<void, QueueFrameError> DashAudioSegmentEncoder::queue_frame(FramePtr frame, timestamp::Duration timestamp) {
  if (auto r = encoder_.send_frame(std::move(frame), timestamp, sink_); !r)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::FFmpeg, r.error().display()));
  listener_->frame_written();
  return {};
}

Result<void, FinishError> DashAudioSegmentEncoder::finish() {
  return segmented::finish_segmented(*listener_, output_dir_, *output_, encoder_.flush(sink_),
                                     {kLogTarget, "Audio encoder flush failed", "Audio trailer publication failed"});
}

}  // namespace rix::enc_ffmpeg::mux::dash_audio
