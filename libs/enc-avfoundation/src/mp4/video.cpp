// Video queueing, pausing and the append step shared with audio.

#include "rix/enc_avfoundation/mp4.h"
#include "rix/log/log.h"
#include "time_math.h"

namespace rix::enc_avfoundation::mp4 {

using namespace detail;
using asset_writer::Time;
using asset_writer::WriterStatus;

std::string QueueFrameError::display() const {
  switch (kind_) {
    case Kind::AppendError: return "AppendError/" + text_;
    case Kind::Failed: return "Failed";
    case Kind::WriterFailed: return "WriterFailed/" + text_;
    case Kind::Finished: return "Finished";
    case Kind::Construct: return fmt::format("Construct/{}", code_);
    case Kind::NotReadyForMore: return "NotReadyForMore";
    case Kind::NoEncoder: return "NoEncoder";
    case Kind::ResamplingFailed: return "ResamplingFailed/" + text_;
  }
  return {};
}

Duration MP4Encoder::nominal_frame_interval() const {
  const std::uint64_t ns = static_cast<std::uint64_t>(video_config_.frame_rate.den) * std::uint64_t{1'000'000'000} /
                           static_cast<std::uint64_t>(video_config_.frame_rate.num);
  return Duration::from_nanos(std::max<std::uint64_t>(ns, 1));
}

void MP4Encoder::start_session_if_needed() {
  if (session_started_) return;
  session_started_ = true;
  writing_ = true;
  writer_->start_session(Time::zero());
}

void MP4Encoder::account_resume(Duration timestamp) {
  if (!pause_start_) return;
  // A resume earlier than the pause start (a pause shorter than one frame)
  // cuts nothing.
  const Duration elapsed = timestamp.saturating_sub(*pause_start_);
  timestamp_offset_ = timestamp_offset_.saturating_add(elapsed);
  if (pending_ && pending_->deferred_offset)
    pending_->deferred_offset = pending_->deferred_offset->saturating_add(elapsed);
  pause_start_.reset();
}

void MP4Encoder::pause() {
  if (!paused_ && writing_ && last_timestamp_) {
    // The newest frame is still held: it lasts one frame interval, so the cut
    // starts where it ends (starting at its own timestamp would leave it one
    // tick long and put the next frame onto its decode time).
    pause_start_ = last_timestamp_->saturating_add(nominal_frame_interval());
    paused_ = true;
  }
}

void MP4Encoder::resume() { paused_ = false; }

Result<void, QueueFrameError> MP4Encoder::append_sample_buffer(asset_writer::AssetWriterInput& input,
                                                               const SampleBuffer& sample) {
  using K = QueueFrameError::Kind;
  const WriterStatus before = writer_->status();
  if (before == WriterStatus::Failed) return std::unexpected(QueueFrameError(K::WriterFailed, writer_->error_text()));
  if (before != WriterStatus::Writing) {
    rix::log::error(kLogTarget, "Writer in unexpected state, expected Writing",
                    {{"writer_status", asset_writer::status_name(before)}});
    return std::unexpected(QueueFrameError(K::Failed));
  }
  auto appended = writer_->append(input, sample);
  if (!appended) return std::unexpected(QueueFrameError(K::AppendError, appended.error().reason));
  if (*appended) return {};
  const WriterStatus after = writer_->status();
  if (after == WriterStatus::Writing) return std::unexpected(QueueFrameError(K::NotReadyForMore));
  if (after == WriterStatus::Failed) return std::unexpected(QueueFrameError(K::WriterFailed, writer_->error_text()));
  rix::log::error(kLogTarget, "Writer in unexpected state after append returned false",
                  {{"writer_status", asset_writer::status_name(after)}});
  return std::unexpected(QueueFrameError(K::Failed));
}

Result<void, QueueFrameError> MP4Encoder::append_pending_video(Pending held, Duration duration) {
  const std::int64_t duration_us = std::max<std::int64_t>(whole_micros(duration), 1);
  SampleBuffer rebuilt = held.sample;  // shares the frame
  rebuilt.timing = {Time{duration_us, 1'000'000}, Time{whole_micros(held.pts), 1'000'000}, Time::invalid()};
  rebuilt.ready = true;
  auto r = append_sample_buffer(*video_input_, rebuilt);
  if (r) {
    if (held.deferred_offset) timestamp_offset_ = *held.deferred_offset;
    last_video_pts_ = held.pts;
    ++video_frames_;
    return {};
  }
  if (r.error().kind() == QueueFrameError::Kind::WriterFailed) {
    rix::log::error(kLogTarget, "Video WriterFailed with timing state",
                    {{"error", r.error().display()},
                     {"video_frames", video_frames_},
                     {"audio_frames", audio_frames_},
                     {"pts_us", whole_micros(held.pts)},
                     {"duration_us", duration_us},
                     {"last_video_pts_us", last_video_pts_ ? whole_micros(*last_video_pts_) : -1},
                     {"last_audio_end_pts", last_audio_end_pts_.value_or(-1)},
                     {"last_audio_timescale", last_audio_timescale_.value_or(-1)},
                     {"timestamp_offset_us", whole_micros(timestamp_offset_)},
                     {"had_deferred_offset", held.deferred_offset.has_value()}});
    failed_ = true;
  }
  return r;
}

Result<void, QueueFrameError> MP4Encoder::queue_video_frame(SampleBuffer sample_buffer, Duration timestamp) {
  using K = QueueFrameError::Kind;
  if (failed_) return std::unexpected(QueueFrameError(K::Failed));
  if (finished_) return std::unexpected(QueueFrameError(K::Finished));
  if (paused_) return {};
  if (!video_input_->is_ready_for_more_media_data()) return std::unexpected(QueueFrameError(K::NotReadyForMore));

  if (sample_buffer.image && !sample_buffer.image->empty()) {
    const auto w = static_cast<std::uint64_t>(sample_buffer.image->width());
    const auto h = static_cast<std::uint64_t>(sample_buffer.image->height());
    if (w != input_width_ || h != input_height_) {
      ++mismatch_count_;
      if (mismatch_count_ <= 5 || mismatch_count_ % 100 == 0)
        rix::log::warn(kLogTarget, "Frame dimension mismatch, dropping frame to protect writer",
                       {{"expected_width", input_width_},
                        {"expected_height", input_height_},
                        {"frame_width", w},
                        {"frame_height", h},
                        {"mismatch_count", mismatch_count_}});
      return {};
    }
  }

  start_session_if_needed();
  last_video_timestamp_ = timestamp;
  account_resume(timestamp);

  if (!instant_mode_ && last_audio_end_pts_ && last_audio_timescale_ && *last_audio_timescale_ > 0) {
    const double video_secs = timestamp.saturating_sub(timestamp_offset_).as_secs_f64();
    const double audio_secs = static_cast<double>(*last_audio_end_pts_) / static_cast<double>(*last_audio_timescale_);
    if (video_secs > audio_secs + 2.0) return std::unexpected(QueueFrameError(K::NotReadyForMore));
  }

  Duration pts = trunc_micros(timestamp.saturating_sub(timestamp_offset_));
  std::optional<Duration> deferred;
  std::optional<Duration> last = last_video_pts_;
  if (pending_ && (!last || pending_->pts > *last)) last = pending_->pts;
  if (last && pts <= *last) {
    const Duration adjusted = last->saturating_add(Duration::from_micros(1));
    rix::log::trace(kLogTarget, "Monotonic video pts correction",
                    {{"timestamp", timestamp.as_secs_f64()},
                     {"last_pts", last->as_secs_f64()},
                     {"adjusted_pts", adjusted.as_secs_f64()}});
    pts = adjusted;
    if (timestamp >= adjusted) deferred = timestamp.saturating_sub(adjusted);
  }

  std::optional<Pending> held = std::move(pending_);
  pending_.reset();
  if (held) {
    Duration duration = pts.saturating_sub(held->pts);
    duration = std::min(duration, nominal_frame_interval());
    duration = std::max(duration, Duration::from_nanos(1000));
    if (auto r = append_pending_video(std::move(*held), duration); !r) return r;
  }
  pending_ = Pending{std::move(sample_buffer), pts, deferred};
  last_timestamp_ = timestamp;
  return {};
}

}  // namespace rix::enc_avfoundation::mp4
