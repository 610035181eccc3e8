#include "rix/muxer_protocol/client_sink.h"

#include "rix/muxer_protocol/writer.h"

namespace rix::muxer_protocol {

Result<void, ProtocolError> MuxerClientSink::add_stream(const VideoConfig& config) {
  RIX_TRY(write_message(*out_, config));
  time_bases_.push_back({config.time_base_num, config.time_base_den});
  return {};
}

Result<void, ProtocolError> MuxerClientSink::add_stream(const AudioConfig& config) {
  RIX_TRY(write_message(*out_, config));
  time_bases_.push_back({static_cast<int>(config.time_base_num), static_cast<int>(config.time_base_den)});
  return {};
}

Result<void, ProtocolError> MuxerClientSink::set_layout(const OutputLayout& layout) {
  return write_message(*out_, layout);
}

std::optional<AVRational> MuxerClientSink::time_base(unsigned stream_index) const {
  if (stream_index >= time_bases_.size()) return std::nullopt;
  return time_bases_[stream_index];
}

media_core::FfmpegStatus MuxerClientSink::write(media_core::EncodedPacket packet) {
  const unsigned stream = packet.stream_index();
  const auto announced = time_base(stream);
  if (!announced) return std::unexpected(media_core::FfmpegError{AVERROR_STREAM_NOT_FOUND});
  if (av_cmp_q(packet.time_base(), *announced) != 0) av_packet_rescale_ts(&packet.av(), packet.time_base(), *announced);
  const Packet wire{static_cast<std::uint8_t>(stream),
                    static_cast<std::uint8_t>(packet.key() ? kKeyframeFlag : 0),
                    packet.pts(),
                    packet.dts(),
                    packet.duration(),
                    packet.data()};
  auto sent = write_message(*out_, wire);
  if (sent) return {};
  const auto* io = sent.error().as<ProtocolError::Io>();
  last_error_ = std::move(sent.error());
  return std::unexpected(
      media_core::FfmpegError{io != nullptr && io->errnum != 0 ? AVERROR(io->errnum) : AVERROR_INVALIDDATA});
}

Result<void, ProtocolError> MuxerClientSink::finish() {
  RIX_TRY(write_message(*out_, Finish{}));
  return out_->flush();
}

}  // namespace rix::muxer_protocol
