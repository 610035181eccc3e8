#pragma once
// The state every encoder embeds: the pts rule for frames going into the
// codec, and the path of packets coming out (receive, rescale into the
// sink's time base, timestamp and duration repair, optional statistics, then
// the packet sink: see rix/media_core/packet.h for the time types).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rix/base/mutex.h"
#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/media_core/packet.h"
#include "rix/timestamp/duration.h"

namespace rix::enc_ffmpeg {

using media_core::EncodedPacket;
using media_core::PacketSink;
using timestamp::Duration;

// The largest duration stands for "no timestamp": the frame's own pts is used.
inline constexpr Duration kNoTimestamp = Duration::max();

struct PacketStat {
  std::uint64_t size = 0;
  bool keyframe = false;
  friend bool operator==(const PacketStat&, const PacketStat&) = default;
};

// Size and key flag of every packet an encoder produced, shared between the
// encoding thread and a reader on another task.
class EncodedPacketStats {
 public:
  // Appends one entry; does nothing when a holder of the lock crashed.
  void record(const AVPacket& packet);
  // A copy of every entry so far; empty when the lock is poisoned.
  std::vector<PacketStat> snapshot();
  // Runs `f` on the entries with the lock held (a panic inside poisons it).
  template <typename F>
  void with_entries(F&& f) {
    auto guard = entries_.lock();
    f(*guard);
  }

 private:
  rix::Mutex<std::vector<PacketStat>> entries_;
};

// The pts rule shared by every encoder: a timestamp gives
// round(seconds * ticks per second), no timestamp keeps the frame's own pts;
// the first value seen is subtracted from all, and a value not after the
// previous one becomes the previous one plus 1.
class PtsRule {
 public:
  // A frame with neither timestamp nor pts is logged "Frame has no pts" under
  // `log_target` and left unchanged.
  void apply(AVFrame& frame, Duration timestamp, double ticks_per_second, const char* log_target);
  std::optional<std::int64_t> first() const { return first_; }
  std::optional<std::int64_t> last() const { return last_; }
  // Fixes the value subtracted from every pts before any frame is seen (0
  // keeps pts absolute, for owners that align several streams themselves).
  void anchor(std::int64_t first) { first_ = first; }

 private:
  std::optional<std::int64_t> first_;
  std::optional<std::int64_t> last_;
};

// Ticks per second of a time base (den / num; 0 for a zero numerator).
double ticks_per_second(AVRational time_base);

class EncoderBase {
 public:
  explicit EncoderBase(unsigned stream_index = 0);
  EncoderBase(EncoderBase&&) noexcept = default;
  EncoderBase& operator=(EncoderBase&&) noexcept = default;

  // Video rule: pts in ticks of `time_base` (a timestamp gives
  // round((secs + ns/1e9) * den / num)); made relative to the first frame and
  // strictly increasing. A frame with neither timestamp nor pts is logged
  // "Frame has no pts" and left unchanged.
  void update_pts(AVFrame& frame, Duration timestamp, AVRational time_base);
  // Audio rule: the same counting samples at `sample_rate`.
  void update_pts_audio(AVFrame& frame, Duration timestamp, std::uint32_t sample_rate);

  // Receives every packet the codec has ready and hands it to the sink,
  // stamped with this encoder's stream index in the sink's time base (the
  // codec's when the sink names none): pts or dts filled from the other, a
  // missing duration estimated from the frame rate (and marked
  // provisional), dts made strictly increasing, pts never before dts.
  // Try-again and end of stream are success.
  FfmpegStatus process_packets(PacketSink& sink, AVCodecContext& codec);
  // Sends end of stream, hands on what comes out and ends the sink's stream.
  FfmpegStatus process_eof(PacketSink& sink, AVCodecContext& codec);

  // See PtsRule::anchor.
  void anchor_first_pts(std::int64_t first) { pts_.anchor(first); }
  unsigned stream_index() const { return stream_index_; }
  std::optional<std::int64_t> first_pts() const { return pts_.first(); }
  std::optional<std::int64_t> last_pts() const { return pts_.last(); }
  std::optional<std::int64_t> last_dts() const { return last_dts_; }
  void set_stats(std::shared_ptr<EncodedPacketStats> stats) { stats_ = std::move(stats); }
  const std::shared_ptr<EncodedPacketStats>& stats() const { return stats_; }

 private:
  PtsRule pts_;
  std::optional<std::int64_t> last_dts_;
  PacketPtr working_;
  std::shared_ptr<EncodedPacketStats> stats_;
  unsigned stream_index_ = 0;
};

// round(seconds * ticks_per_second) half away from zero, saturated to the
// signed 64-bit range (NaN gives 0).
std::int64_t duration_to_ticks(Duration timestamp, double ticks_per_second);

}  // namespace rix::enc_ffmpeg
