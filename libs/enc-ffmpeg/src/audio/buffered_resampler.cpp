#include "rix/enc_ffmpeg/audio/buffered_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rix/base/saturate.h"

namespace rix::enc_ffmpeg::audio {
Result<BufferedResampler, FfmpegError> BufferedResampler::create(const AudioInfo& from, const AudioInfo& to) {
  BufferedResampler r;
  r.from_ = from;
  r.to_ = to;
  r.out_format_ = media_info::sample_format_to_av(to.sample_format);
  AVChannelLayout in_layout = from.channel_layout();
  AVChannelLayout out_layout = to.channel_layout();
  SwrContext* swr = nullptr;
  int ret = swr_alloc_set_opts2(&swr, &out_layout, r.out_format_, static_cast<int>(to.sample_rate), &in_layout,
                                media_info::sample_format_to_av(from.sample_format), static_cast<int>(from.sample_rate),
                                0, nullptr);
  r.swr_.reset(swr);
  if (ret < 0) return std::unexpected(FfmpegError{ret});
  if ((ret = swr_init(swr)) < 0) return std::unexpected(FfmpegError{ret});
  return r;
}

Result<FramePtr, FfmpegError> BufferedResampler::new_output_frame(int samples) const {
  FramePtr f(av_frame_alloc());
  if (!f) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  f->format = out_format_;
  f->sample_rate = static_cast<int>(to_.sample_rate);
  f->ch_layout = to_.channel_layout();
  f->nb_samples = samples;
  if (samples > 0) {
    if (const int ret = av_frame_get_buffer(f.get(), 0); ret < 0) return std::unexpected(FfmpegError{ret});
  }
  return f;
}

FfmpegStatus BufferedResampler::add_frame(FramePtr frame) {
  if (frame->pts == AV_NOPTS_VALUE) return std::unexpected(FfmpegError{AVERROR(EINVAL)});
  if (min_next_pts_ && frame->pts < *min_next_pts_) frame->pts = *min_next_pts_;

  const int in_rate = frame->sample_rate > 0 ? frame->sample_rate : static_cast<int>(from_.sample_rate);
  const std::int64_t scaled = round_to_i64(static_cast<double>(to_.sample_rate) / static_cast<double>(in_rate) *
                                           static_cast<double>(frame->pts));
  if (!next_pts_) {
    next_pts_ = scaled;
  } else {
    // Scaled input positions and the resampler's own output counts round
    // differently by a sample now and then, so audio that follows on goes
    // straight after what came before. Only a real hole in the input (more
    // than a millisecond) becomes silence: the audio before it is finished,
    // and the audio after it starts afresh where the input puts it.
    const std::int64_t end = *next_pts_ + swr_get_delay(swr_.get(), to_.sample_rate);
    const std::int64_t tolerance = std::max<std::int64_t>(1, to_.sample_rate / 1000);
    if (scaled - end > tolerance) {
      if (auto drained = drain(); !drained) return drained;
      if (const int ret = swr_init(swr_.get()); ret < 0) return std::unexpected(FfmpegError{ret});
      next_pts_ = scaled;
    }
  }

  auto out = new_output_frame(swr_get_out_samples(swr_.get(), frame->nb_samples));
  if (!out) return std::unexpected(out.error());
  const int converted = swr_convert(swr_.get(), (*out)->data, (*out)->nb_samples,
                                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) return std::unexpected(FfmpegError{converted});
  (*out)->nb_samples = converted;
  if (converted > 0) {
    queue_.push_back({std::move(*out), *next_pts_});
    *next_pts_ += converted;
  }
  min_next_pts_ = frame->pts + frame->nb_samples;
  return {};
}

FfmpegStatus BufferedResampler::drain() {
  // The resampler's filter holds the last few input samples back until it
  // sees what follows; ending the stream lets them out.
  while (next_pts_ && swr_get_delay(swr_.get(), to_.sample_rate) >= 1) {
    auto tail = new_output_frame(static_cast<int>(swr_get_delay(swr_.get(), to_.sample_rate)) + 32);
    if (!tail) return std::unexpected(tail.error());
    const int n = swr_convert(swr_.get(), (*tail)->data, (*tail)->nb_samples, nullptr, 0);
    if (n < 0) return std::unexpected(FfmpegError{n});
    if (n == 0) break;
    (*tail)->nb_samples = n;
    queue_.push_back({std::move(*tail), *next_pts_});
    *next_pts_ += n;
  }
  return {};
}

std::uint64_t BufferedResampler::remaining_samples() const {
  if (queue_.empty()) return 0;
  const auto& front = queue_.front();
  std::uint64_t total = static_cast<std::uint64_t>(front.frame->nb_samples) - sample_index_;
  std::int64_t end = front.pts + front.frame->nb_samples;
  for (std::size_t i = 1; i < queue_.size(); ++i) {
    const auto& q = queue_[i];
    if (q.pts > end) total += static_cast<std::uint64_t>(q.pts - end);
    total += static_cast<std::uint64_t>(q.frame->nb_samples);
    end = std::max(end, q.pts) + q.frame->nb_samples;
  }
  return total;
}

Result<FramePtr, FfmpegError> BufferedResampler::get_frame(int samples) {
  auto made = new_output_frame(samples);
  if (!made) return made;
  FramePtr out = std::move(*made);
  out->pts = AV_NOPTS_VALUE;
  const bool planar = av_sample_fmt_is_planar(out_format_) != 0;
  const int bps = av_get_bytes_per_sample(out_format_);
  const int channels = out->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int unit = planar ? bps : bps * channels;  // bytes per sample in one plane
  auto silence = [&](std::int64_t from, std::int64_t count) {
    for (int p = 0; p < planes; ++p)
      std::memset(out->extended_data[p] + from * unit, 0, static_cast<std::size_t>(count * unit));
  };

  std::int64_t written = 0;
  std::int64_t position = 0;
  while (!queue_.empty()) {
    auto& front = queue_.front();
    if (out->pts == AV_NOPTS_VALUE) {
      out->pts = front.pts + static_cast<std::int64_t>(sample_index_);
      position = out->pts;
    }
    if (front.pts >= position + samples) {
      silence(written, samples - written);
      return out;
    }
    const std::int64_t start = front.pts + static_cast<std::int64_t>(sample_index_);
    if (start > position) {
      const std::int64_t gap = std::min<std::int64_t>(samples - written, start - position);
      silence(written, gap);
      written += gap;
      position += gap;
      if (written == samples) return out;
    }
    const std::int64_t available = front.frame->nb_samples - static_cast<std::int64_t>(sample_index_);
    const std::int64_t count = std::min<std::int64_t>(samples - written, available);
    for (int p = 0; p < planes; ++p)
      std::memcpy(out->extended_data[p] + written * unit,
                  front.frame->extended_data[p] + static_cast<std::int64_t>(sample_index_) * unit,
                  static_cast<std::size_t>(count * unit));
    sample_index_ += static_cast<std::uint64_t>(count);
    written += count;
    position += count;
    if (static_cast<std::int64_t>(sample_index_) == front.frame->nb_samples) {
      queue_.pop_front();
      sample_index_ = 0;
      if (written == samples) return out;
      continue;
    }
    return out;  // full
  }
  if (written < samples) silence(written, samples - written);
  return out;
}

}  // namespace rix::enc_ffmpeg::audio
