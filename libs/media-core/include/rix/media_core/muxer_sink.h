#pragma once
// The in-process muxer as a packet sink: packets go into an output context
// (its header written, the encoders' streams in it) through FFmpeg's
// interleaving writer. Each stream holds back its newest packet until the
// next one arrives, so that a provisional duration can be replaced with the
// gap to the next dts; ending a stream writes what it holds.
//
// The dts of a stream's packets rise strictly in the stream's time base: a
// packet whose dts does not pass the previous one's (two codec timestamps
// closer than one tick of the file, or a step back) is moved to one tick
// after it, its pts with it when needed. FFmpeg's MP4 writer refuses or
// misorders such packets otherwise.

#include <cstdint>
#include <optional>
#include <vector>

#include "rix/media_core/packet.h"

namespace rix::media_core {

class MuxerSink final : public PacketSink {
 public:
  // The output stays the caller's and must outlive the sink.
  explicit MuxerSink(AVFormatContext& output) : output_(&output) {}

  // The output stream's time base; none for a stream the output lacks.
  std::optional<AVRational> time_base(unsigned stream_index) const override;
  // Writes the stream's held packet (its duration taken from this packet's
  // dts when it was provisional), then holds this one. When that write
  // fails, this packet is dropped with the error.
  FfmpegStatus write(EncodedPacket packet) override;
  FfmpegStatus end_stream(unsigned stream_index) override;

  // Whether a packet of the stream is held back.
  bool holds(unsigned stream_index) const;
  AVFormatContext& output() const { return *output_; }

 private:
  FfmpegStatus write_held(unsigned stream_index, const EncodedPacket* next);

  AVFormatContext* output_;
  std::vector<std::optional<EncodedPacket>> held_;     // by stream index
  std::vector<std::optional<std::int64_t>> last_dts_;  // by stream index
};

}  // namespace rix::media_core
