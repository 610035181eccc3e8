#include "rix/muxer_protocol/messages.h"

#include <array>
#include <limits>

#include "rix/base/saturate.h"

namespace rix::muxer_protocol {

std::optional<Kind> kind_from_byte(std::uint8_t byte) {
  switch (byte) {
    case 0x10: return Kind::VideoConfig;
    case 0x11: return Kind::AudioConfig;
    case 0x20: return Kind::OutputLayout;
    case 0x30: return Kind::Packet;
    case 0x40: return Kind::Finish;
    case 0x41: return Kind::Extension;
    default: return std::nullopt;
  }
}

Kind kind_of(const MuxerMessage& message) {
  static constexpr std::array<Kind, 6> kKinds = {Kind::VideoConfig, Kind::AudioConfig, Kind::OutputLayout,
                                                 Kind::Packet,      Kind::Finish,      Kind::Extension};
  static_assert(std::variant_size_v<MuxerMessage> == kKinds.size());
  return kKinds[message.index()];
}

std::string_view wire_codec_name(std::string_view encoder_name) {
  static constexpr std::array<std::string_view, 5> kHardware = {"h264_videotoolbox", "h264_nvenc", "h264_qsv",
                                                                "h264_amf", "h264_mf"};
  for (auto name : kHardware)
    if (encoder_name == name) return "libx264";
  return encoder_name;
}

std::uint32_t segment_duration_millis(std::uint64_t seconds, std::uint32_t nanoseconds) {
  const std::uint64_t ms =
      saturating_add<std::uint64_t>(saturating_mul<std::uint64_t>(seconds, 1000), nanoseconds / 1'000'000);
  return saturate_cast<std::uint32_t>(ms);
}

}  // namespace rix::muxer_protocol
