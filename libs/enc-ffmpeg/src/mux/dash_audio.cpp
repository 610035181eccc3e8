#include "rix/enc_ffmpeg/mux/dash_audio.h"

#include <cmath>

#include "rix/log/log.h"
#include "segmented_common.h"

namespace rix::enc_ffmpeg::mux::dash_audio {

namespace fm = fragment_manifest;

namespace {

constexpr fm::WriterProfile kProfile{
    kLogTarget,
    fm::kAudioManifest,
    true,
    "Failed to write audio in-progress manifest to {}: {}",
    "Failed to send audio segment completed event: {}",
    "Failed to rename tmp audio segment {} to {}: {}",
    "Finalized pending audio segment: {} ({} bytes)",
};

}  // namespace

timestamp::Duration priming_duration(int initial_padding, int sample_rate) {
  if (initial_padding <= 0 || sample_rate <= 0) return timestamp::Duration::zero();
  const double secs = static_cast<double>(initial_padding) / static_cast<double>(sample_rate);
  return timestamp::Duration::from_nanos(static_cast<std::uint64_t>(std::llround(secs * 1e9)));
}

Result<DashAudioSegmentEncoder, InitError> DashAudioSegmentEncoder::init(const std::filesystem::path& output_dir,
                                                                         const audio::AudioInfo& input,
                                                                         timestamp::Duration segment_duration) {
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
             {"init_exists", std::filesystem::exists(output_dir / fm::kInitSegmentName, ec)}});

  fm::SegmentPublisher publisher(output_dir, kProfile, std::nullopt);
  publisher.set_first_segment_trim(priming);
  DashAudioSegmentEncoder self(std::move(*encoder), std::move(output), std::move(publisher), priming);
  self.publisher_.write_in_progress_manifest();
  return self;
}

void DashAudioSegmentEncoder::set_segment_callback(fm::SegmentSender sender) {
  publisher_.set_sender(std::move(sender));
  publisher_.try_notify_init_segment();
}

Result<void, QueueFrameError> DashAudioSegmentEncoder::queue_frame(FramePtr frame, timestamp::Duration timestamp) {
  if (auto r = encoder_.send_frame(std::move(frame), timestamp, *output_); !r)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::FFmpeg, r.error().display()));
  publisher_.on_frame();
  return {};
}

Result<void, FinishError> DashAudioSegmentEncoder::finish() {
  return segmented::finish_segmented(publisher_, *output_, encoder_.flush(*output_),
                                     {"Audio encoder flush failed", "Audio trailer publication failed"});
}

}  // namespace rix::enc_ffmpeg::mux::dash_audio
