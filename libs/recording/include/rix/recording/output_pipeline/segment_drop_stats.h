#pragma once
// The frame-drop statistics of the fragmented muxers' video channels (in
// process and through the muxer child): every 5 s the window's drop rate is
// logged, and a window above 5 % raises "high_frame_drop_rate" each time
// (unlike the MP4 muxers' tracker, which raises it once).

#include <cstdint>
#include <string>

#include "rix/recording/output_pipeline/core/health.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording::output_pipeline {

struct SegmentDropTexts {
  const char* log_target;
  const char* high_rate_warning;  // "... frame drop rate exceeds 5% threshold"
  const char* stats_debug;        // "... frame stats"
};

class SegmentDropStats {
 public:
  SegmentDropStats(SharedHealthSender health, std::string source_name, SegmentDropTexts texts,
                   timestamp::Instant now = timestamp::Instant::now())
      : last_check_(now), health_(std::move(health)), source_name_(std::move(source_name)), texts_(texts) {}

  // One frame accepted by the channel / dropped because it was full; each
  // then evaluates the window when 5 whole seconds have passed.
  void record_frame(timestamp::Instant now = timestamp::Instant::now());
  void record_drop(timestamp::Instant now = timestamp::Instant::now());

  std::uint64_t total_frames() const { return total_frames_; }
  std::uint64_t total_drops() const { return total_drops_; }

 private:
  void check(timestamp::Instant now);
  timestamp::Instant last_check_;
  SharedHealthSender health_;
  std::string source_name_;
  SegmentDropTexts texts_;
  std::uint64_t total_frames_ = 0;
  std::uint64_t total_drops_ = 0;
  std::uint64_t window_frames_ = 0;
  std::uint64_t window_drops_ = 0;
};

}  // namespace rix::recording::output_pipeline
