#include "rix/recording/output_pipeline/segment_drop_stats.h"

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::recording::output_pipeline {

void SegmentDropStats::record_frame(timestamp::Instant now) {
  ++window_frames_;
  ++total_frames_;
  check(now);
}

void SegmentDropStats::record_drop(timestamp::Instant now) {
  ++window_drops_;
  ++total_drops_;
  check(now);
}

void SegmentDropStats::check(timestamp::Instant now) {
  const auto since = now.checked_duration_since(last_check_);
  if (!since || since->secs() < 5) return;
  if (const std::uint64_t seen = window_frames_ + window_drops_; seen != 0) {
    const double rate = static_cast<double>(window_drops_) * 100.0 / static_cast<double>(seen);
    const std::string pct = fmt::format("{:.1f}%", rate);
    if (rate > 5.0) {
      rix::log::warn(texts_.log_target, texts_.high_rate_warning,
                     {{"frames", window_frames_},
                      {"drops", window_drops_},
                      {"drop_rate_pct", pct},
                      {"total_frames", total_frames_},
                      {"total_drops", total_drops_}});
      health_.emit(PipelineHealthEvent::HighFrameDropRate{source_name_, rate});
    } else if (window_drops_ != 0) {
      rix::log::debug(texts_.log_target, texts_.stats_debug,
                      {{"frames", window_frames_}, {"drops", window_drops_}, {"drop_rate_pct", pct}});
    }
  }
  window_frames_ = 0;
  window_drops_ = 0;
  last_check_ = now;
}

}  // namespace rix::recording::output_pipeline
