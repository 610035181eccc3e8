#include "rix/muxer_protocol/writer.h"

#include <limits>

#include <zlib.h>

namespace rix::muxer_protocol {
namespace {

class BodyBuilder {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void i32(std::int32_t v) { le(static_cast<std::uint32_t>(v), 4); }
  void i64(std::int64_t v) { le(static_cast<std::uint64_t>(v), 8); }
  // A text or byte-string field: the low 32 bits of its length, then the
  // bytes. A field longer than that cannot fit a payload, and the frame's
  // size check refuses it.
  void field(std::span<const std::uint8_t> bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void field(std::string_view text) {
    field(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

template <std::size_t N>
void put_le(std::array<std::uint8_t, N>& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes lengths as uInt; feed large pieces in chunks.
  constexpr std::size_t kChunk = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kChunk);
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

}  // namespace

std::array<std::uint8_t, kPacketFixedSize> packet_fixed_part(const Packet& packet) {
  std::array<std::uint8_t, kPacketFixedSize> out{};
  out[0] = packet.stream_index;
  out[1] = packet.flags;
  put_le(out, 4, static_cast<std::uint64_t>(packet.pts), 8);
  put_le(out, 12, static_cast<std::uint64_t>(packet.dts), 8);
  put_le(out, 20, static_cast<std::uint64_t>(packet.duration), 8);
  put_le(out, 28, static_cast<std::uint32_t>(packet.data.size()), 4);
  return out;
}

std::vector<std::uint8_t> encode_body(const MuxerMessage& message) {
  BodyBuilder b;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, VideoConfig>) {
          b.field(std::string_view(m.codec_name));
          b.u32(m.width);
          b.u32(m.height);
          b.i32(m.frame_rate_num);
          b.i32(m.frame_rate_den);
          b.i32(m.time_base_num);
          b.i32(m.time_base_den);
          b.field(std::span<const std::uint8_t>(m.extradata));
          b.u32(m.segment_duration_ms);
        } else if constexpr (std::is_same_v<M, AudioConfig>) {
          b.field(std::string_view(m.codec_name));
          b.u32(m.sample_rate);
          b.u16(m.channels);
          b.field(std::string_view(m.sample_format));
          b.u32(m.time_base_num);
          b.u32(m.time_base_den);
          b.field(std::span<const std::uint8_t>(m.extradata));
        } else if constexpr (std::is_same_v<M, OutputLayout>) {
          b.field(std::string_view(m.output_folder));
          b.field(std::string_view(m.init_segment_name));
          b.field(std::string_view(m.media_segment_pattern));
        } else if constexpr (std::is_same_v<M, Packet>) {
          for (auto byte : packet_fixed_part(m)) b.u8(byte);
          for (auto byte : m.data) b.u8(byte);
        } else if constexpr (std::is_same_v<M, Extension>) {
          b.field(std::span<const std::uint8_t>(m.data));
        }
        // Finish: empty body.
      },
      message);
  return b.take();
}

std::uint32_t frame_checksum(std::uint8_t kind, std::uint32_t length,
                             std::span<const std::span<const std::uint8_t>> pieces) {
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  const std::array<std::uint8_t, 5> head = {
      kind, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  crc = crc_update(crc, head);
  for (auto piece : pieces) crc = crc_update(crc, piece);
  return crc;
}

Result<void, ProtocolError> write_frame(ByteSink& sink, std::uint8_t kind,
                                        std::span<const std::span<const std::uint8_t>> pieces) {
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t total = 0;
  for (auto piece : pieces) {
    total += piece.size();
    if (piece.size() > kU32Max || total > kU32Max)
      return std::unexpected(
          ProtocolError(ProtocolError::PayloadTooLarge{static_cast<std::uint32_t>(kU32Max), kMaxPayload}));
  }
  const auto length = static_cast<std::uint32_t>(total);
  if (length > kMaxPayload) return std::unexpected(ProtocolError(ProtocolError::PayloadTooLarge{length, kMaxPayload}));

  std::array<std::uint8_t, kHeaderSize> header{};
  for (std::size_t i = 0; i < kMagic.size(); ++i) header[i] = kMagic[i];
  put_le(header, 4, kVersion, 2);
  header[6] = kind;
  header[7] = 0;
  put_le(header, 8, length, 4);
  put_le(header, 12, frame_checksum(kind, length, pieces), 4);
  RIX_TRY(sink.write_all(header));
  for (auto piece : pieces) RIX_TRY(sink.write_all(piece));
  return {};
}

Result<void, ProtocolError> write_message(ByteSink& sink, const MuxerMessage& message) {
  const auto kind = static_cast<std::uint8_t>(kind_of(message));
  if (const auto* packet = std::get_if<Packet>(&message)) {
    const auto fixed = packet_fixed_part(*packet);
    const std::array<std::span<const std::uint8_t>, 2> pieces = {std::span<const std::uint8_t>(fixed), packet->data};
    return write_frame(sink, kind, pieces);
  }
  const auto body = encode_body(message);
  const std::array<std::span<const std::uint8_t>, 1> pieces = {std::span<const std::uint8_t>(body)};
  return write_frame(sink, kind, pieces);
}

}  // namespace rix::muxer_protocol
