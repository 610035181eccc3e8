#pragma once
// Audio is stamped by counting samples, not by trusting capture times: a
// track's timestamp is the number of samples already written divided by its
// rate. Capture times only tell where the count drifted from reality: when
// it runs ahead (the device delivered overlapping data) the front of a frame
// is trimmed or the frame dropped; when it falls behind by more than a
// threshold (the device dropped data) silence is inserted and the count
// advanced.
//
// The generator and the tracker belong to one audio mux task; the only
// shared state is the progress counter, advanced atomically.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "rix/media_info/audio_info.h"
#include "rix/recording/output_pipeline/start_gate.h"
#include "rix/timestamp/clocks.h"
#include "rix/timestamp/duration.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

// Samples written by the pipeline's audio tracks, in the counter's own rate.
struct SharedAudioSampleCounter {
  SharedAudioSampleCounter(timestamp::Timestamps start_, std::uint32_t rate) : start(start_), sample_rate(rate) {}
  timestamp::Timestamps start;
  std::atomic<std::uint64_t> count{0};
  const std::uint32_t sample_rate;
};

class AudioTimestampGenerator {
 public:
  AudioTimestampGenerator(std::shared_ptr<SharedAudioSampleCounter> counter, std::uint32_t sample_rate);

  // The timestamp of the first sample of a frame of `samples` samples about
  // to be written; counts them.
  timestamp::Duration next_timestamp(std::uint64_t samples);
  // Counts `d` of silence; returns the samples it stands for.
  std::uint64_t advance_by_duration(timestamp::Duration d);
  // The position of the next sample, without counting anything.
  timestamp::Duration position() const;

  std::uint64_t samples_written() const { return samples_written_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  void publish();
  std::uint64_t samples_written_ = 0;
  std::uint64_t published_samples_ = 0;
  std::shared_ptr<SharedAudioSampleCounter> counter_;
  std::uint32_t sample_rate_;
};

// The track time of sample position `p`: floor(p × 1e9 / rate) ns (128-bit
// product), clamped to the u64 range; 0 for a zero rate.
std::uint64_t sample_position_nanos(std::uint64_t p, std::uint32_t rate);

// Samples in `d` at `rate`, rounded half away from zero, saturating.
std::uint64_t samples_for_duration(timestamp::Duration d, std::uint32_t rate);

class AudioGapTracker {
 public:
  static constexpr timestamp::Duration kThreshold = timestamp::Duration::from_millis(70);
  static constexpr timestamp::Duration kWirelessThreshold = timestamp::Duration::from_millis(160);

  AudioGapTracker(timestamp::Timestamps epoch, bool wireless)
      : threshold_(wireless ? kWirelessThreshold : kThreshold), epoch_(epoch) {}

  // Sets the capture time and wall instant of sample position zero (once).
  void anchor(const timestamp::Timestamp& first_capture, timestamp::Instant wall_anchor);
  bool anchored() const { return first_capture_.has_value(); }

  // Where a frame captured at `capture` belongs on the track: the smaller of
  // its media position and the wall position (+100 ms), pauses removed.
  std::optional<timestamp::Duration> expected_offset(const timestamp::Timestamp& capture,
                                                     timestamp::Duration total_pause, timestamp::Instant now) const;
  void record_overlap(timestamp::Duration overlap, bool dropped, std::uint64_t frame_index);
  void record_insertion(timestamp::Duration gap) { record_insertion_at(gap, timestamp::Instant::now()); }
  void record_insertion_at(timestamp::Duration gap, timestamp::Instant now);
  // Time from the epoch to the first capture (negative as zero), or nothing.
  std::optional<timestamp::Duration> track_start_offset() const;

  timestamp::Duration threshold() const { return threshold_; }
  timestamp::Duration total_silence() const { return total_silence_; }
  timestamp::Duration total_overlap_trimmed() const { return total_overlap_trimmed_; }
  timestamp::Duration startup_overlap_trimmed() const { return startup_overlap_trimmed_; }
  std::uint64_t insertion_count() const { return insertion_count_; }
  std::uint64_t overlap_events() const { return overlap_events_; }
  std::uint64_t overlap_dropped_frames() const { return overlap_dropped_frames_; }
  std::uint64_t startup_overlap_dropped_frames() const { return startup_overlap_dropped_frames_; }
  const timestamp::Timestamps& epoch() const { return epoch_; }

 private:
  std::optional<timestamp::Timestamp> first_capture_;
  timestamp::Duration threshold_;
  timestamp::Duration total_silence_;
  timestamp::Duration total_overlap_trimmed_;
  timestamp::Duration startup_overlap_trimmed_;
  timestamp::Timestamps epoch_;
  std::optional<timestamp::Instant> wall_anchor_;
  std::optional<timestamp::Instant> last_gap_warning_;
  std::uint64_t insertion_count_ = 0;
  std::uint64_t overlap_events_ = 0;
  std::uint64_t overlap_dropped_frames_ = 0;
  std::uint64_t startup_overlap_dropped_frames_ = 0;
};

// The time origin of the audio tracks: the gate's stored arm time when it is
// later than the pipeline's start, else the start (the gate's fail-safe is
// not triggered here).
timestamp::Timestamps audio_epoch(const timestamp::Timestamps& start, const RecordingStartGate* gate);

// A new frame without its first `skip` samples: a full copy for 0, nothing
// when skip covers the frame (or a plane is too short).
std::optional<media_info::FramePtr> trim_audio_frame_front(const AVFrame& frame, std::uint64_t skip);

// Silence to add so that the audio reaches `target_end`.
inline timestamp::Duration audio_tail_padding_duration(timestamp::Duration audio_end, timestamp::Duration target_end) {
  return target_end.saturating_sub(audio_end);
}

}  // namespace rix::recording
