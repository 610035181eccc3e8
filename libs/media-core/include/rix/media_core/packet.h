#pragma once
// Encoders end at the packet: an encoder hands each finished packet to a
// PacketSink and knows nothing of what is written where. The sinks are the
// in-process muxer (MuxerSink, muxer_sink.h) and the client of the muxer
// child (libs/muxer-protocol, MuxerClientSink).
//
// Time on its way from the capture clock to the file changes form as few
// times as FFmpeg allows: once into codec ticks, once into the muxer's unit
// (and not at all on the muxer child's path). At each boundary:
//
//   capture source -> recording     timestamp::Timestamp, an instant on the
//                                   clock the source stamps with (uptime,
//                                   wall clock or host ticks)
//   source -> pipeline channel      the same Timestamp with each frame
//                                   (libs/recording output_pipeline)
//   start gate, pause clock         timestamp::Timestamps (all three clocks
//                                   read at once) for the pipeline's start
//                                   and the arm point; pauses as Durations
//   pipeline mux task -> muxer      timestamp::Duration from the track's
//                                   first frame or sample: audio counted in
//                                   samples, video repaired and bounded by
//                                   the wall clock, pauses removed, video
//                                   strictly increasing
//   recording -> encoder input      timestamp::Duration from the track's start
//                                   (the master clock's remap); the largest
//                                   Duration means "use the frame's own pts"
//   encoder input -> codec          AVFrame::pts in ticks of the codec's time
//                                   base: round(seconds x ticks per second),
//                                   relative to the first frame, strictly
//                                   increasing (the encoders' pts rule)
//   codec -> sink                   EncodedPacket: pts, dts and duration as
//                                   integers in the time base the sink asks
//                                   for (PacketSink::time_base; the codec's
//                                   own when it names none), carried with
//                                   the packet (EncodedPacket::time_base)
//   sink -> muxer                   in process: the same integers, in the
//                                   output stream's time base; to the child:
//                                   the same integers in the wire packet, in
//                                   the time base its stream was announced
//                                   with (the codec's), rescaled by the child

#include <cstdint>
#include <optional>
#include <span>

#include "rix/media_core/ffmpeg.h"

namespace rix::media_core {

// One finished packet of one stream: its data (owned, side data included),
// stream index, pts, dts, duration and key flag, and the time base its
// timestamps count in.
class EncodedPacket {
 public:
  // Takes `packet` with timestamps in `time_base`. A provisional duration is
  // an estimate (from the frame rate): a sink that can wait for the stream's
  // next packet replaces it with the gap between their dts.
  EncodedPacket(PacketPtr packet, AVRational time_base, bool provisional_duration = false)
      : packet_(std::move(packet)), time_base_(time_base), provisional_duration_(provisional_duration) {}

  unsigned stream_index() const { return static_cast<unsigned>(packet_->stream_index); }
  AVRational time_base() const { return time_base_; }
  std::int64_t pts() const { return packet_->pts; }
  std::int64_t dts() const { return packet_->dts; }
  std::int64_t duration() const { return packet_->duration; }
  bool key() const { return (packet_->flags & AV_PKT_FLAG_KEY) != 0; }
  bool provisional_duration() const { return provisional_duration_; }
  std::span<const std::uint8_t> data() const {
    return packet_->size > 0 ? std::span<const std::uint8_t>(packet_->data, static_cast<std::size_t>(packet_->size))
                             : std::span<const std::uint8_t>();
  }

  AVPacket& av() { return *packet_; }
  const AVPacket& av() const { return *packet_; }

 private:
  PacketPtr packet_;
  AVRational time_base_;
  bool provisional_duration_;
};

class PacketSink {
 public:
  virtual ~PacketSink() = default;

  // The time base the sink takes a stream's timestamps in; none when it
  // takes the encoder's own.
  virtual std::optional<AVRational> time_base(unsigned stream_index) const = 0;
  // Takes one packet; the packets of a stream come in decode order. A
  // failure is final for the packet (it is dropped).
  virtual FfmpegStatus write(EncodedPacket packet) = 0;
  // The stream's encoder is drained: nothing more comes for it, and whatever
  // the sink still holds of it is written.
  virtual FfmpegStatus end_stream(unsigned stream_index) = 0;
};

}  // namespace rix::media_core
