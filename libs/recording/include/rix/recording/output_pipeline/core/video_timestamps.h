#pragma once
// The video output timeline of one track. The source's capture clock may
// step back, jump forward after a stall or glitch; the output must stay
// monotonic, free of pauses and never run ahead of the wall clock:
//
// - TimestampAnomalyTracker turns a capture timestamp into a corrected time,
//   compensating backward and spurious forward jumps and accepting forward
//   jumps the wall clock confirms;
// - calculate_video_timestamp uses the corrected time during a 2 s warm-up
//   and then the wall clock from an anchor taken at the warm-up boundary,
//   never more than 100 ms ahead of the wall clock;
// - next_increasing_video_timestamp keeps what reaches the muxer strictly
//   increasing (FFmpeg's MP4 muxer refuses an equal or backward DTS);
// - static_video_tail_timestamp places a repeat of the last frame so that a
//   screen that stopped changing still reaches the end of the recording.
//
// Both states belong to the video mux task; no locking.

#include <cstdint>
#include <optional>
#include <string_view>

#include "rix/timestamp/clocks.h"
#include "rix/timestamp/duration.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

class TimestampAnomalyTracker {
 public:
  explicit TimestampAnomalyTracker(std::string_view stream = "video") : stream_(stream) {}

  // The corrected time of a frame captured at `capture` (wall elapsed: the
  // wall-clock time since the pipeline's start, pauses removed), or nothing
  // to skip the frame (a run of 60 or more backward timestamps).
  std::optional<timestamp::Duration> process_timestamp(const timestamp::Timestamp& capture,
                                                       const timestamp::Timestamps& start,
                                                       timestamp::Duration wall_elapsed) {
    return process_timestamp_at(capture, start, wall_elapsed, timestamp::Instant::now());
  }
  // The same with the monotonic clock's reading given.
  std::optional<timestamp::Duration> process_timestamp_at(const timestamp::Timestamp& capture,
                                                          const timestamp::Timestamps& start,
                                                          timestamp::Duration wall_elapsed, timestamp::Instant now);

  // Reads and clears the mark that the timeline was resynced.
  bool take_resync_pending() { return std::exchange(resync_pending_, false); }
  // "Timestamp anomaly statistics" when anything happened; else nothing.
  void log_stats_if_notable() const;

  std::uint64_t total_anomalies() const { return total_anomalies_; }
  std::uint64_t resync_count() const { return resync_count_; }
  std::uint64_t wall_clock_confirmed_jumps() const { return wall_clock_confirmed_jumps_; }
  std::uint64_t consecutive_backward() const { return consecutive_backward_; }
  double accumulated_compensation_secs() const { return accumulated_compensation_secs_; }
  std::optional<timestamp::Duration> last_valid() const { return last_valid_; }

 private:
  std::optional<timestamp::Duration> last_valid_;
  std::optional<timestamp::Duration> baseline_;
  std::optional<timestamp::Instant> last_valid_at_;
  std::string_view stream_;
  std::uint64_t total_anomalies_ = 0;
  std::uint64_t consecutive_backward_ = 0;
  double total_backward_skew_secs_ = 0;
  double max_backward_skew_secs_ = 0;
  double total_forward_skew_secs_ = 0;
  double max_forward_skew_secs_ = 0;
  double accumulated_compensation_secs_ = 0;
  std::uint64_t resync_count_ = 0;
  std::uint64_t wall_clock_confirmed_jumps_ = 0;
  bool resync_pending_ = false;
};

struct VideoTimestampAnchor {
  bool anchored = false;
  double anchor_camera_secs = 0;
  double anchor_wall_secs = 0;
  std::uint64_t capped_frames = 0;
  bool bound_warning_logged = false;
};

// The output timestamp of a frame from its corrected time and the wall
// elapsed time.
timestamp::Duration calculate_video_timestamp(VideoTimestampAnchor& anchor, timestamp::Duration corrected,
                                              timestamp::Duration wall_elapsed);

// `candidate` when it is later than `last`, else `last` plus one nanosecond
// (the encoder's own pts rule then spaces them by at least one tick). The
// first frame (no `last`) keeps its timestamp.
timestamp::Duration next_increasing_video_timestamp(std::optional<timestamp::Duration> last,
                                                    timestamp::Duration candidate);

// Where to repeat the last frame at the end: end - interval when that lies
// strictly after last + interval; else nothing.
std::optional<timestamp::Duration> static_video_tail_timestamp(timestamp::Duration last, timestamp::Duration end,
                                                               timestamp::Duration interval);

// The interval of one frame at `num`/`den` frames per second (both parts of
// the rate: 30000/1001 gives 33,366,666 ns); zero for a zero or negative
// rate.
timestamp::Duration frame_interval(std::int32_t num, std::int32_t den);

}  // namespace rix::recording
