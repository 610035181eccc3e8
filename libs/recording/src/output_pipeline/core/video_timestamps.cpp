#include "rix/recording/output_pipeline/core/video_timestamps.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
using timestamp::Duration;

Duration from_secs_f64(double s) {
  if (!(s > 0)) return Duration::zero();
  if (s >= 1.8e19) return Duration::max();
  const double whole = std::floor(s);
  auto nanos = static_cast<std::uint64_t>(std::llround((s - whole) * 1e9));
  return Duration::from_secs_nanos(static_cast<std::uint64_t>(whole), nanos);
}
std::uint64_t whole_ms(Duration d) { return d.saturating_nanos() / 1'000'000; }
std::string text(double v) { return fmt::format("{}", v); }
}  // namespace

std::optional<Duration> TimestampAnomalyTracker::process_timestamp_at(const timestamp::Timestamp& capture,
                                                                      const timestamp::Timestamps& start,
                                                                      Duration wall_elapsed, timestamp::Instant now) {
  const double raw = capture.signed_duration_since_secs(start);
  if (raw < 0) {
    const double b = -raw;
    const std::uint64_t burst_before = consecutive_backward_;
    ++total_anomalies_;
    ++consecutive_backward_;
    total_backward_skew_secs_ += b;
    max_backward_skew_secs_ = std::max(max_backward_skew_secs_, b);
    if (burst_before >= 59) {
      log::error(kTarget, "Timestamp anomaly threshold exceeded - too many consecutive backward timestamps",
                 {{"stream", stream_},
                  {"consecutive", consecutive_backward_},
                  {"total_anomalies", total_anomalies_},
                  {"max_backward_skew_secs", max_backward_skew_secs_}});
      return std::nullopt;
    }
    if (b >= 1.0) {
      log::warn(kTarget, "Large backward timestamp jump detected (clock skew?), compensating",
                {{"stream", stream_},
                 {"backward_secs", b},
                 {"consecutive", consecutive_backward_},
                 {"total_anomalies", total_anomalies_},
                 {"resync_count", resync_count_}});
      accumulated_compensation_secs_ += b;
      ++resync_count_;
      resync_pending_ = true;
      consecutive_backward_ = 0;
      return last_valid_.value_or(Duration::zero());
    }
    if (burst_before == 0) {
      log::debug(kTarget, "Minor backward timestamp detected, using last valid",
                 {{"stream", stream_}, {"backward_secs", b}});
    }
    return last_valid_.value_or(Duration::zero());
  }

  const Duration raw_d = from_secs_f64(raw);
  Duration relative;
  if (!baseline_) {
    baseline_ = raw_d;
  } else {
    relative = raw_d.saturating_sub(*baseline_);
  }
  const double corrected_secs = std::max(relative.as_secs_f64() + accumulated_compensation_secs_, 0.0);
  Duration corrected = from_secs_f64(corrected_secs);

  if (last_valid_ && corrected >= *last_valid_) {
    const double jump = (corrected.saturating_sub(*last_valid_)).as_secs_f64();
    if (jump > 2.0) {
      total_forward_skew_secs_ += jump;
      max_forward_skew_secs_ = std::max(max_forward_skew_secs_, jump);
      const Duration wall_gap = last_valid_at_ ? now.duration_since(*last_valid_at_) : Duration::zero();
      const bool confirmed = (last_valid_at_ && wall_gap.as_secs_f64() >= jump / 2.0) ||
                             corrected.as_secs_f64() <= wall_elapsed.as_secs_f64() + 0.3;
      if (confirmed) {
        ++wall_clock_confirmed_jumps_;
        consecutive_backward_ = 0;
        log::info(kTarget, "Wall-clock-confirmed forward jump (gap in frame delivery), accepting new baseline",
                  {{"stream", stream_},
                   {"forward_secs", jump},
                   {"wall_clock_gap_secs", text(wall_gap.as_secs_f64())},
                   {"last_valid_ms", whole_ms(*last_valid_)},
                   {"current_ms", whole_ms(corrected)},
                   {"resync_count", resync_count_},
                   {"confirmed_jumps", wall_clock_confirmed_jumps_}});
        last_valid_ = corrected;
        last_valid_at_ = now;
        return corrected;
      }
      const Duration result = last_valid_->saturating_add(Duration::from_millis(33));
      const double applied = corrected.as_secs_f64() - result.as_secs_f64();
      ++resync_count_;
      ++total_anomalies_;
      accumulated_compensation_secs_ -= applied;
      resync_pending_ = true;
      log::warn(kTarget, "Spurious forward timestamp jump (source clock glitch), resyncing timeline",
                {{"stream", stream_},
                 {"forward_secs", jump},
                 {"wall_clock_gap_secs", text(wall_gap.as_secs_f64())},
                 {"last_valid_ms", whole_ms(*last_valid_)},
                 {"current_ms", whole_ms(corrected)},
                 {"total_anomalies", total_anomalies_},
                 {"resync_count", resync_count_},
                 {"compensation_applied_secs", text(applied)},
                 {"accumulated_compensation_secs", text(accumulated_compensation_secs_)}});
      last_valid_ = result;
      consecutive_backward_ = 0;
      last_valid_at_ = now;
      return result;
    }
  }

  if (consecutive_backward_ > 0) {
    log::info(kTarget, "Timestamp anomaly burst resolved - valid timestamps resumed",
              {{"stream", stream_},
               {"burst_length", consecutive_backward_},
               {"total_anomalies", total_anomalies_},
               {"resync_count", resync_count_}});
    consecutive_backward_ = 0;
  }
  last_valid_ = corrected;
  last_valid_at_ = now;
  return corrected;
}

void TimestampAnomalyTracker::log_stats_if_notable() const {
  if (total_anomalies_ == 0 && wall_clock_confirmed_jumps_ == 0) return;
  log::info(kTarget, "Timestamp anomaly statistics",
            {{"stream", stream_},
             {"anomaly_count", total_anomalies_},
             {"wall_clock_confirmed_jumps", wall_clock_confirmed_jumps_},
             {"total_backward_skew_secs", text(total_backward_skew_secs_)},
             {"max_backward_skew_secs", text(max_backward_skew_secs_)},
             {"total_forward_skew_secs", text(total_forward_skew_secs_)},
             {"max_forward_skew_secs", text(max_forward_skew_secs_)},
             {"resync_count", resync_count_},
             {"accumulated_compensation_secs", text(accumulated_compensation_secs_)}});
}

Duration calculate_video_timestamp(VideoTimestampAnchor& anchor, Duration corrected, Duration wall_elapsed) {
  const double c = corrected.as_secs_f64();
  const double wall = wall_elapsed.as_secs_f64();
  const double bound = wall + 0.1;
  if (!anchor.anchored && (c < 2.0 || wall < 2.0)) {
    if (c > bound) ++anchor.capped_frames;
    return from_secs_f64(std::min(c, bound));
  }
  if (!anchor.anchored) {
    log::debug(kTarget, "Anchoring video output timeline at warmup boundary",
               {{"wall_clock_secs", wall}, {"camera_secs", c}, {"baseline_offset_secs", c - wall}});
    anchor.anchored = true;
    anchor.anchor_camera_secs = c;
    anchor.anchor_wall_secs = wall;
  }
  const double candidate = anchor.anchor_camera_secs + std::max(wall - anchor.anchor_wall_secs, 0.0);
  if (candidate > bound) {
    ++anchor.capped_frames;
    if (!anchor.bound_warning_logged) {
      log::warn(kTarget, "Video timestamp exceeded wall-clock bound, clamping",
                {{"corrected_secs", candidate},
                 {"wall_clock_secs", wall},
                 {"anchor_camera_secs", anchor.anchor_camera_secs},
                 {"anchor_wall_secs", anchor.anchor_wall_secs}});
      anchor.bound_warning_logged = true;
    }
  }
  return from_secs_f64(std::min(candidate, bound));
}

Duration next_increasing_video_timestamp(std::optional<Duration> last, Duration candidate) {
  if (!last || candidate > *last) return candidate;
  return last->saturating_add(Duration::from_nanos(1));
}

std::optional<Duration> static_video_tail_timestamp(Duration last, Duration end, Duration interval) {
  const Duration candidate = end.saturating_sub(interval);
  const Duration limit = last.saturating_add(interval);
  if (candidate > limit) return candidate;
  return std::nullopt;
}

Duration frame_interval(std::int32_t num, std::int32_t den) {
  if (num <= 0 || den <= 0) return Duration::from_nanos(33'333'333);
  const timestamp::u128 nanos =
      timestamp::u128(1'000'000'000) * static_cast<unsigned>(den) / static_cast<unsigned>(num);
  return Duration::from_nanos128(nanos);
}

}  // namespace rix::recording
