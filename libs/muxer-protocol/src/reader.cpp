#include "rix/muxer_protocol/reader.h"

#include <limits>

#include "rix/base/utf8.h"

#include "rix/muxer_protocol/writer.h"

namespace rix::muxer_protocol {
namespace {

std::uint64_t get_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  return v;
}

std::unexpected<ProtocolError> invalid(std::string text) {
  return std::unexpected(ProtocolError(ProtocolError::InvalidEncoding{std::move(text)}));
}

// Where UTF-8 validation stopped: the length of the valid prefix and the
// length of the bad sequence (0 when the text ends inside a sequence).
struct Utf8Fault {
  std::size_t valid_up_to;
  std::size_t error_len;
};

std::optional<Utf8Fault> check_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < s.size();) {
    const int n = utf8::sequence_length(s, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    const auto prefix = static_cast<std::size_t>(-n);
    const auto lead = static_cast<std::uint8_t>(s[i]);
    const bool cut_off = lead >= 0xC2 && lead <= 0xF4 && i + prefix == s.size();
    return Utf8Fault{i, cut_off ? 0 : prefix};
  }
  return std::nullopt;
}

class Cursor {
 public:
  Cursor(std::span<const std::uint8_t> body, const char* what) : body_(body), what_(what) {}

  Result<std::span<const std::uint8_t>, ProtocolError> take(std::size_t n, const char* field) {
    if (body_.size() - at_ < n)
      return invalid(
          fmt::format("{} body ends inside field {} (needs {} bytes, {} left)", what_, field, n, body_.size() - at_));
    auto out = body_.subspan(at_, n);
    at_ += n;
    return out;
  }
  Result<std::uint64_t, ProtocolError> uint(std::size_t n, const char* field) {
    return get_le(RIX_TRY(take(n, field)));
  }
  Result<std::uint8_t, ProtocolError> u8(const char* f) { return static_cast<std::uint8_t>(RIX_TRY(uint(1, f))); }
  Result<std::uint16_t, ProtocolError> u16(const char* f) { return static_cast<std::uint16_t>(RIX_TRY(uint(2, f))); }
  Result<std::uint32_t, ProtocolError> u32(const char* f) { return static_cast<std::uint32_t>(RIX_TRY(uint(4, f))); }
  Result<std::int32_t, ProtocolError> i32(const char* f) { return static_cast<std::int32_t>(RIX_TRY(u32(f))); }
  Result<std::int64_t, ProtocolError> i64(const char* f) { return static_cast<std::int64_t>(RIX_TRY(uint(8, f))); }
  Result<std::vector<std::uint8_t>, ProtocolError> bytes(const char* field) {
    const std::uint32_t n = RIX_TRY(u32(field));
    auto span = RIX_TRY(take(n, field));
    return std::vector<std::uint8_t>(span.begin(), span.end());
  }
  Result<std::string, ProtocolError> text(const char* field) {
    const std::uint32_t n = RIX_TRY(u32(field));
    auto span = RIX_TRY(take(n, field));
    std::string s(reinterpret_cast<const char*>(span.data()), span.size());
    if (auto fault = check_utf8(span))
      return std::unexpected(ProtocolError(ProtocolError::Utf8{std::move(s), fault->valid_up_to, fault->error_len}));
    return s;
  }
  Result<void, ProtocolError> end() {
    if (at_ != body_.size())
      return invalid(fmt::format("{} body has {} bytes after its last field", what_, body_.size() - at_));
    return {};
  }
  std::span<const std::uint8_t> rest() const { return body_.subspan(at_); }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
  const char* what_;
};

}  // namespace

Result<FrameHeader, ProtocolError> parse_header(std::span<const std::uint8_t, kHeaderSize> h) {
  const auto magic = static_cast<std::uint32_t>(get_le(std::span(h).subspan(0, 4)));
  if (magic != kMagicValue) return std::unexpected(ProtocolError(ProtocolError::BadMagic{magic, kMagicValue}));
  const auto version = static_cast<std::uint16_t>(get_le(std::span(h).subspan(4, 2)));
  if (version != kVersion) return std::unexpected(ProtocolError(ProtocolError::UnsupportedVersion{version}));
  const std::uint8_t kind = h[6];
  if (!kind_from_byte(kind)) return std::unexpected(ProtocolError(ProtocolError::UnknownKind{kind}));
  const auto length = static_cast<std::uint32_t>(get_le(std::span(h).subspan(8, 4)));
  if (length > kMaxPayload) return std::unexpected(ProtocolError(ProtocolError::PayloadTooLarge{length, kMaxPayload}));
  return FrameHeader{kind, length, static_cast<std::uint32_t>(get_le(std::span(h).subspan(12, 4)))};
}

Result<MuxerMessage, ProtocolError> decode_body(Kind kind, std::span<const std::uint8_t> body) {
  switch (kind) {
    case Kind::VideoConfig: {
      Cursor c(body, "video configuration");
      VideoConfig m;
      m.codec_name = RIX_TRY(c.text("codec name"));
      m.width = RIX_TRY(c.u32("width"));
      m.height = RIX_TRY(c.u32("height"));
      m.frame_rate_num = RIX_TRY(c.i32("frame-rate numerator"));
      m.frame_rate_den = RIX_TRY(c.i32("frame-rate denominator"));
      m.time_base_num = RIX_TRY(c.i32("time-base numerator"));
      m.time_base_den = RIX_TRY(c.i32("time-base denominator"));
      m.extradata = RIX_TRY(c.bytes("codec extradata"));
      m.segment_duration_ms = RIX_TRY(c.u32("segment duration"));
      RIX_TRY(c.end());
      return m;
    }
    case Kind::AudioConfig: {
      Cursor c(body, "audio configuration");
      AudioConfig m;
      m.codec_name = RIX_TRY(c.text("codec name"));
      m.sample_rate = RIX_TRY(c.u32("sample rate"));
      m.channels = RIX_TRY(c.u16("channels"));
      m.sample_format = RIX_TRY(c.text("sample format"));
      m.time_base_num = RIX_TRY(c.u32("time-base numerator"));
      m.time_base_den = RIX_TRY(c.u32("time-base denominator"));
      m.extradata = RIX_TRY(c.bytes("codec extradata"));
      RIX_TRY(c.end());
      return m;
    }
    case Kind::OutputLayout: {
      Cursor c(body, "output layout");
      OutputLayout m;
      m.output_folder = RIX_TRY(c.text("output folder"));
      m.init_segment_name = RIX_TRY(c.text("init segment name"));
      m.media_segment_pattern = RIX_TRY(c.text("media segment pattern"));
      RIX_TRY(c.end());
      return m;
    }
    case Kind::Packet: {
      Cursor c(body, "packet");
      Packet m;
      m.stream_index = RIX_TRY(c.u8("stream index"));
      m.flags = RIX_TRY(c.u8("flags"));
      RIX_TRY(c.take(2, "reserved"));
      m.pts = RIX_TRY(c.i64("pts"));
      m.dts = RIX_TRY(c.i64("dts"));
      m.duration = RIX_TRY(c.i64("duration"));
      const std::uint32_t len = RIX_TRY(c.u32("data length"));
      if (c.rest().size() != len)
        return invalid(
            fmt::format("packet data length {} does not match the {} bytes that follow", len, c.rest().size()));
      m.data = c.rest();
      return m;
    }
    case Kind::Finish:
      if (!body.empty()) return invalid(fmt::format("finish body must be empty, has {} bytes", body.size()));
      return Finish{};
    case Kind::Extension: {
      Cursor c(body, "extension");
      Extension m;
      m.data = RIX_TRY(c.bytes("field"));
      RIX_TRY(c.end());
      return m;
    }
  }
  return invalid(fmt::format("no layout for kind {:#x}", static_cast<unsigned>(kind)));
}

Result<std::size_t, ProtocolError> FrameReader::read_full(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = RIX_TRY(source_.read_some(out.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::optional<MuxerMessage>, ProtocolError> FrameReader::next() {
  std::array<std::uint8_t, kHeaderSize> header{};
  const std::size_t got = RIX_TRY(read_full(header));
  if (got == 0) return std::optional<MuxerMessage>{};
  if (got < kHeaderSize)
    return std::unexpected(ProtocolError(ProtocolError::Io{
        0, fmt::format("stream ended inside a frame header after {} of {} bytes", got, kHeaderSize)}));
  const FrameHeader h = RIX_TRY(parse_header(header));
  payload_.resize(h.length);
  const std::size_t body = RIX_TRY(read_full(payload_));
  if (body < h.length)
    return std::unexpected(ProtocolError(
        ProtocolError::Io{0, fmt::format("stream ended inside a frame payload after {} of {} bytes", body, h.length)}));
  const std::array<std::span<const std::uint8_t>, 1> pieces = {std::span<const std::uint8_t>(payload_)};
  const std::uint32_t computed = frame_checksum(h.kind, h.length, pieces);
  if (computed != h.checksum) return std::unexpected(ProtocolError(ProtocolError::CrcMismatch{computed, h.checksum}));
  auto message = RIX_TRY(decode_body(*kind_from_byte(h.kind), payload_));
  ++frames_;
  return std::optional<MuxerMessage>(std::move(message));
}

}  // namespace rix::muxer_protocol
