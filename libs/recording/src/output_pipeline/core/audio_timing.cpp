#include "rix/recording/output_pipeline/core/audio_timing.h"

#include <cmath>
#include <cstring>

#include "rix/log/log.h"

namespace rix::recording {

std::uint64_t sample_position_nanos(std::uint64_t p, std::uint32_t rate) {
  if (rate == 0) return 0;
  const timestamp::u128 v = timestamp::u128(p) * 1'000'000'000u / rate;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
using timestamp::Duration;
using timestamp::u128;

std::uint64_t whole_ms(Duration d) { return d.saturating_nanos() / 1'000'000; }

Duration from_secs_f64(double s) {
  if (!(s > 0)) return Duration::zero();
  if (s >= 1.8e19) return Duration::max();
  return Duration::from_nanos128(static_cast<u128>(std::llround(s * 1e9)));
}
}  // namespace

AudioTimestampGenerator::AudioTimestampGenerator(std::shared_ptr<SharedAudioSampleCounter> counter,
                                                 std::uint32_t sample_rate)
    : counter_(std::move(counter)), sample_rate_(sample_rate != 0 || !counter_ ? sample_rate : counter_->sample_rate) {}

Duration AudioTimestampGenerator::position() const {
  if (sample_rate_ == 0) return Duration::zero();
  const u128 nanos = u128(samples_written_) * 1'000'000'000u / sample_rate_;
  return Duration::from_nanos(nanos > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(nanos));
}

Duration AudioTimestampGenerator::next_timestamp(std::uint64_t samples) {
  const Duration ts = position();
  samples_written_ += samples;
  publish();
  return ts;
}

std::uint64_t samples_for_duration(Duration d, std::uint32_t rate) {
  const double v = static_cast<double>(rate) * d.as_secs_f64();
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::round(v));
}

std::uint64_t AudioTimestampGenerator::advance_by_duration(Duration d) {
  const auto samples = samples_for_duration(d, sample_rate_);
  samples_written_ += samples;
  publish();
  return samples;
}

void AudioTimestampGenerator::publish() {
  if (!counter_) return;
  std::uint64_t converted = samples_written_;
  if (counter_->sample_rate != sample_rate_) {
    const u128 v = u128(samples_written_) * counter_->sample_rate / (sample_rate_ == 0 ? 1u : sample_rate_);
    converted = v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
  }
  if (converted > published_samples_) counter_->count.fetch_add(converted - published_samples_);
  published_samples_ = converted;
}

void AudioGapTracker::anchor(const timestamp::Timestamp& first_capture, timestamp::Instant wall_anchor) {
  if (first_capture_) return;
  first_capture_ = first_capture;
  wall_anchor_ = wall_anchor;
}

std::optional<Duration> AudioGapTracker::expected_offset(const timestamp::Timestamp& capture, Duration total_pause,
                                                         timestamp::Instant now) const {
  if (!first_capture_ || !wall_anchor_) return std::nullopt;
  const double media = capture.signed_duration_since_secs(epoch_) - first_capture_->signed_duration_since_secs(epoch_);
  const Duration media_pos =
      (std::isfinite(media) && media > 0 ? from_secs_f64(media) : Duration::zero()).saturating_sub(total_pause);
  const Duration wall_pos =
      now.duration_since(*wall_anchor_).saturating_sub(total_pause).saturating_add(Duration::from_millis(100));
  return std::min(media_pos, wall_pos);
}

void AudioGapTracker::record_overlap(Duration overlap, bool dropped, std::uint64_t frame_index) {
  ++overlap_events_;
  total_overlap_trimmed_ = total_overlap_trimmed_.saturating_add(overlap);
  if (frame_index < 3) {
    startup_overlap_trimmed_ = startup_overlap_trimmed_.saturating_add(overlap);
    if (dropped) {
      ++overlap_dropped_frames_;
      ++startup_overlap_dropped_frames_;
    }
  } else if (dropped) {
    ++overlap_dropped_frames_;
  }
}

void AudioGapTracker::record_insertion_at(Duration gap, timestamp::Instant now) {
  ++insertion_count_;
  total_silence_ = total_silence_.saturating_add(gap);
  bool log_now = !last_gap_warning_;
  if (last_gap_warning_) {
    const auto since = now.checked_duration_since(*last_gap_warning_);
    log_now = since && since->secs() >= 5;
  }
  if (!log_now) return;
  log::warn(kTarget, "Audio gap detected, inserting silence",
            {{"gap_ms", whole_ms(gap)},
             {"total_silence_ms", whole_ms(total_silence_)},
             {"insertion_count", insertion_count_},
             {"threshold_ms", whole_ms(threshold_)}});
  last_gap_warning_ = now;
}

std::optional<Duration> AudioGapTracker::track_start_offset() const {
  if (!first_capture_) return std::nullopt;
  return from_secs_f64(first_capture_->signed_duration_since_secs(epoch_));
}

timestamp::Timestamps audio_epoch(const timestamp::Timestamps& start, const RecordingStartGate* gate) {
  if (gate == nullptr) return start;
  const auto arm = gate->stored_arm_time();
  if (arm && arm->instant > start.instant) return *arm;
  return start;
}

std::optional<media_info::FramePtr> trim_audio_frame_front(const AVFrame& frame, std::uint64_t skip) {
  if (skip == 0) {
    media_info::FramePtr copy(av_frame_clone(&frame));
    if (!copy || av_frame_make_writable(copy.get()) < 0) return std::nullopt;
    return copy;
  }
  if (frame.nb_samples <= 0 || skip >= static_cast<std::uint64_t>(frame.nb_samples)) return std::nullopt;
  const int keep = frame.nb_samples - static_cast<int>(skip);
  media_info::FramePtr out(av_frame_alloc());
  if (!out) return std::nullopt;
  out->format = frame.format;
  out->sample_rate = frame.sample_rate;
  out->nb_samples = keep;
  if (av_channel_layout_copy(&out->ch_layout, &frame.ch_layout) < 0) return std::nullopt;
  if (av_frame_get_buffer(out.get(), 0) < 0) return std::nullopt;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const auto bps = static_cast<std::size_t>(av_get_bytes_per_sample(format));
  const auto channels = static_cast<std::size_t>(std::max(frame.ch_layout.nb_channels, 1));
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const std::size_t planes = planar ? std::min<std::size_t>(channels, 8) : 1;
  const std::size_t unit = planar ? bps : bps * channels;
  const std::size_t offset = static_cast<std::size_t>(skip) * unit;
  const std::size_t bytes = static_cast<std::size_t>(keep) * unit;
  for (std::size_t p = 0; p < planes; ++p) {
    const AVBufferRef* src_buf = av_frame_get_plane_buffer(const_cast<AVFrame*>(&frame), static_cast<int>(p));
    const std::uint8_t* src = frame.extended_data[p];
    if (src == nullptr || out->extended_data[p] == nullptr) return std::nullopt;
    if (src_buf != nullptr) {
      const auto avail = static_cast<std::size_t>(src_buf->data + src_buf->size - src);
      if (avail < offset + bytes) return std::nullopt;
    }
    std::memcpy(out->extended_data[p], src + offset, bytes);
  }
  return out;
}

}  // namespace rix::recording
