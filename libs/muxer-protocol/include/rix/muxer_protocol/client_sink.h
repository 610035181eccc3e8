#pragma once
// The recorder's side of the muxer child as a packet sink: the stream
// configurations and the output layout go out first, then every packet an
// encoder hands over as one wire packet (its data sent without a copy), then
// the finish. The child copies the packets into its fragmented output, so
// nothing is held back here, and the packets keep the time base their stream
// was announced with (an encoder's own: no rescale on the way).

#include <optional>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_core/packet.h"
#include "rix/muxer_protocol/error.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::muxer_protocol {

class MuxerClientSink final : public media_core::PacketSink {
 public:
  // Writes to `out` (typically a BufferedSink in front of the child's pipe),
  // which must outlive the sink.
  explicit MuxerClientSink(ByteSink& out) : out_(&out) {}

  // Announces the next stream: streams are numbered 0, 1, ... in the order
  // they are announced.
  Result<void, ProtocolError> add_stream(const VideoConfig& config);
  Result<void, ProtocolError> add_stream(const AudioConfig& config);
  // Where the child writes: after the streams, before the first packet.
  Result<void, ProtocolError> set_layout(const OutputLayout& layout);

  // The time base the stream was announced with; none for another index.
  std::optional<AVRational> time_base(unsigned stream_index) const override;
  // Sends the packet, rescaled first when it comes in another time base. A
  // packet of a stream never announced is refused (stream not found). A
  // failure to send is kept (last_error) and reported with FFmpeg's code for
  // it: the system's error number when there is one, else invalid data.
  media_core::FfmpegStatus write(media_core::EncodedPacket packet) override;
  media_core::FfmpegStatus end_stream(unsigned) override { return {}; }
  // Sends the finish and flushes the byte sink.
  Result<void, ProtocolError> finish();

  const std::optional<ProtocolError>& last_error() const { return last_error_; }

 private:
  ByteSink* out_;
  std::vector<AVRational> time_bases_;
  std::optional<ProtocolError> last_error_;
};

}  // namespace rix::muxer_protocol
