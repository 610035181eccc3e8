#pragma once
// The messages of the muxer wire protocol and the constants of its frames.
//
// A frame is a 16-byte header ("PXMR", version 1 as u16, kind u8, a zero
// byte, payload length u32, CRC-32 u32; all little-endian) and the payload.
// The CRC-32 (zlib's) covers the kind byte, the four length bytes and the
// payload, nothing else.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rix::muxer_protocol {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'P', 'X', 'M', 'R'};
inline constexpr std::uint32_t kMagicValue = 0x524d5850;  // "PXMR" read as little-endian u32
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;
inline constexpr std::size_t kPacketFixedSize = 32;
inline constexpr std::size_t kMaxPacketData = kMaxPayload - kPacketFixedSize;
inline constexpr std::uint8_t kKeyframeFlag = 0x01;

enum class Kind : std::uint8_t {
  VideoConfig = 0x10,
  AudioConfig = 0x11,
  OutputLayout = 0x20,
  Packet = 0x30,
  Finish = 0x40,
  Extension = 0x41,
};
// The kind for a header byte, or none for a byte outside the table.
std::optional<Kind> kind_from_byte(std::uint8_t byte);

// Kind 0x10: the one video stream of the output.
struct VideoConfig {
  std::string codec_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t frame_rate_num = 0;
  std::int32_t frame_rate_den = 1;
  std::int32_t time_base_num = 1;  // packet timestamps are in this unit
  std::int32_t time_base_den = 1;
  std::vector<std::uint8_t> extradata;  // the encoder's global header; may be empty
  std::uint32_t segment_duration_ms = 0;
  friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

// Kind 0x11: an audio stream. The recorder never sends it; the child accepts
// it so that a stream may carry audio beside (or instead of) video.
struct AudioConfig {
  std::string codec_name;  // an FFmpeg encoder or decoder name, e.g. "aac"
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;  // FFmpeg's name of the encoder's sample format, e.g. "fltp"; may be empty
  std::uint32_t time_base_num = 1;
  std::uint32_t time_base_den = 1;
  std::vector<std::uint8_t> extradata;
  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

// Kind 0x20: where and under which names the child writes.
struct OutputLayout {
  std::string output_folder;
  std::string init_segment_name;      // "init.mp4"
  std::string media_segment_pattern;  // "segment_$Number%03d$.m4s"
  friend bool operator==(const OutputLayout&, const OutputLayout&) = default;
};

// Kind 0x30: one encoded packet. `data` is not owned: the writer sends it
// without copying, and a decoded packet refers into the reader's frame buffer.
struct Packet {
  std::uint8_t stream_index = 0;
  std::uint8_t flags = 0;  // bit 0: keyframe
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  std::span<const std::uint8_t> data;
  bool keyframe() const { return (flags & kKeyframeFlag) != 0; }
};

// Kind 0x40: the end of the stream.
struct Finish {
  friend bool operator==(const Finish&, const Finish&) = default;
};

// Kind 0x41: one opaque length-prefixed field. The recorder never sends it;
// the child accepts and ignores it.
struct Extension {
  std::vector<std::uint8_t> data;
  friend bool operator==(const Extension&, const Extension&) = default;
};

using MuxerMessage = std::variant<VideoConfig, AudioConfig, OutputLayout, Packet, Finish, Extension>;

Kind kind_of(const MuxerMessage& message);

// The codec name the recorder sends for an encoder: hardware H.264 encoder
// names become "libx264" (the child only copies packets, and names a codec it
// knows); any other name is sent unchanged.
std::string_view wire_codec_name(std::string_view encoder_name);

// A segment duration as whole milliseconds (seconds x 1000 + nanoseconds /
// 1,000,000, truncated), saturated at the largest u32.
std::uint32_t segment_duration_millis(std::uint64_t seconds, std::uint32_t nanoseconds);

}  // namespace rix::muxer_protocol
