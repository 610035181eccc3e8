// Audio queueing: whole-sample placement on the file's timeline, no overlap,
// at most 2 s ahead of the video, rates above 48 kHz resampled, samples handed
// to the writer as 32-bit float PCM.

#include <cstring>
#include <limits>

#include "rix/enc_avfoundation/mp4.h"
#include "rix/log/log.h"
#include "time_math.h"

namespace rix::enc_avfoundation::mp4 {

using namespace detail;
using asset_writer::Time;

namespace {

// round(duration * rate) in whole samples, half up.
std::int64_t to_samples(Duration d, std::int64_t rate) {
  return saturate_cast<std::int64_t>((d.as_nanos() * static_cast<u128>(rate) + 500'000'000U) / 1'000'000'000U);
}

struct FrameFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

}  // namespace

Result<void, QueueFrameError> MP4Encoder::queue_audio_frame(const AVFrame& frame, Duration timestamp) {
  using K = QueueFrameError::Kind;
  if (failed_) return std::unexpected(QueueFrameError(K::Failed));
  if (finished_) return std::unexpected(QueueFrameError(K::Finished));
  if (paused_) return {};

  std::optional<Duration> video_ref = last_video_pts_;
  if (pending_ && (!video_ref || pending_->pts > *video_ref)) video_ref = pending_->pts;
  if (audio_input_ == nullptr) return std::unexpected(QueueFrameError(K::NoEncoder));
  account_resume(timestamp);
  start_session_if_needed();

  const std::int64_t rate = std::max(frame.sample_rate, 1);
  std::int64_t pts = to_samples(timestamp.saturating_sub(timestamp_offset_), rate);
  if (last_audio_end_pts_ && last_audio_timescale_) {
    if (*last_audio_timescale_ == rate) {
      pts = std::max(pts, *last_audio_end_pts_);
    } else if (*last_audio_timescale_ > 0) {
      const auto end = static_cast<u128>(std::max<std::int64_t>(*last_audio_end_pts_, 0));
      const Duration end_time =
          Duration::from_nanos128(end * 1'000'000'000U / static_cast<u128>(*last_audio_timescale_));
      // Only the converted end bounds the frame: the previous end plus one
      // would compare samples of two different rates.
      pts = std::max(pts, to_samples(end_time, rate));
    }
  }
  if (video_ref) {
    const double audio_end = static_cast<double>(pts + frame.nb_samples) / static_cast<double>(rate);
    if (audio_end > video_ref->as_secs_f64() + 2.0) return std::unexpected(QueueFrameError(K::NotReadyForMore));
  }
  if (!audio_input_->is_ready_for_more_media_data()) return std::unexpected(QueueFrameError(K::NotReadyForMore));

  const auto format = static_cast<AVSampleFormat>(frame.format);
  if (av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_FLT)
    return std::unexpected(QueueFrameError(K::Construct, {}, AVERROR(EINVAL)));  // the PCM is always 32-bit float

  const AVFrame* written = &frame;
  std::unique_ptr<AVFrame, FrameFree> resampled;
  if (!audio_resampler_) {
    if (frame.nb_samples == 0) {
      rix::log::warn(kLogTarget, "Received audio frame with 0 samples, skipping",
                     {{"rate", rate}, {"channels", frame.ch_layout.nb_channels}});
      return {};
    }
  } else {
    const std::int64_t delay = std::max<std::int64_t>(swr_get_delay(audio_resampler_.get(), 48000), 0);
    const std::int64_t in_rate = rate;
    const std::int64_t room64 =
        (static_cast<std::int64_t>(frame.nb_samples) * 48000 + in_rate - 1) / in_rate + delay + 16;
    const int room = static_cast<int>(std::min<std::int64_t>(room64, std::numeric_limits<std::int32_t>::max()));
    resampled.reset(av_frame_alloc());
    resampled->format = resampler_format_;
    av_channel_layout_copy(&resampled->ch_layout, &resampler_layout_);
    resampled->sample_rate = static_cast<int>(audio_target_rate_);
    resampled->nb_samples = room;
    int ret = av_frame_get_buffer(resampled.get(), 0);
    if (ret >= 0)
      ret = swr_convert(audio_resampler_.get(), resampled->extended_data, room,
                        const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (ret < 0) {
      rix::log::error(kLogTarget, "Audio resampling failed",
                      {{"error", media_info::ffmpeg_error_text(ret)},
                       {"input_samples", frame.nb_samples},
                       {"input_rate", in_rate},
                       {"output_rate", audio_target_rate_}});
      return std::unexpected(QueueFrameError(K::ResamplingFailed, media_info::ffmpeg_error_text(ret)));
    }
    resampled->nb_samples = ret;
    if (ret == 0) {
      rix::log::warn(
          kLogTarget, "Audio resampling produced 0 samples",
          {{"input_samples", frame.nb_samples}, {"input_rate", in_rate}, {"output_rate", audio_target_rate_}});
      return {};
    }
    written = resampled.get();
  }

  // The PCM block: packed as one block, planar channel after channel.
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(written->format)) != 0;
  const auto channels = static_cast<std::uint32_t>(written->ch_layout.nb_channels);
  const auto samples = static_cast<std::uint32_t>(written->nb_samples);
  asset_writer::PcmBlock pcm;
  pcm.sample_rate = static_cast<std::uint32_t>(written->sample_rate);
  pcm.channels = channels;
  pcm.planar = planar;
  pcm.samples = samples;
  const std::size_t plane_bytes = static_cast<std::size_t>(samples) * sizeof(float);
  pcm.data.resize(plane_bytes * channels);
  if (planar) {
    for (std::uint32_t c = 0; c < channels; ++c)
      std::memcpy(pcm.data.data() + c * plane_bytes, written->extended_data[c], plane_bytes);
  } else {
    std::memcpy(pcm.data.data(), written->extended_data[0], pcm.data.size());
  }
  SampleBuffer sample;
  sample.pcm = std::move(pcm);
  sample.timing = {Time{1, static_cast<std::int32_t>(rate)}, Time{pts, static_cast<std::int32_t>(rate)},
                   Time::invalid()};

  auto r = append_sample_buffer(*audio_input_, sample);
  if (r) {
    // The end counts samples at the incoming rate, like pts (resampled
    // output has another count).
    const auto counted = static_cast<std::int64_t>(frame.nb_samples);
    last_audio_end_pts_ = saturating_add(pts, counted);
    last_audio_timescale_ = static_cast<std::int32_t>(rate);
    ++audio_frames_;
    last_timestamp_ = timestamp;
    return {};
  }
  if (r.error().kind() == K::WriterFailed) {
    rix::log::error(kLogTarget, "Audio WriterFailed with timing state",
                    {{"error", r.error().display()},
                     {"video_frames", video_frames_},
                     {"audio_frames", audio_frames_},
                     {"audio_pts_value", pts},
                     {"audio_sample_rate", rate},
                     {"audio_samples", samples},
                     {"last_video_pts_us", last_video_pts_ ? whole_micros(*last_video_pts_) : -1},
                     {"last_audio_end_pts", last_audio_end_pts_.value_or(-1)},
                     {"timestamp_offset_us", whole_micros(timestamp_offset_)},
                     {"pending_video", pending_.has_value()}});
    failed_ = true;
  }
  return r;
}

}  // namespace rix::enc_avfoundation::mp4
