#pragma once
// The request message every decoder thread answers, its ready value and the
// kinds of decoder thread. Requests carry the time as a double end to end
// (a single-precision time is already off by more than 10⁻⁴ of a frame past
// about a minute at 30 fps), and the frame index when the caller knows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rix/decoder/avassetreader/image_frame.h"
#include "rix/rt/oneshot.h"

namespace rix::decoder {

using avassetreader::NumberedFrame;

enum class DecoderType : std::uint8_t { AVAssetReader, FFmpegHardware, FFmpegSoftware };

constexpr std::string_view decoder_type_text(DecoderType t) {
  switch (t) {
    case DecoderType::AVAssetReader: return "AVAssetReader (hardware)";
    case DecoderType::FFmpegHardware: return "FFmpeg (hardware)";
    case DecoderType::FFmpegSoftware: return "FFmpeg (software)";
  }
  return "";
}

struct GetFrame {
  double requested_time = 0.0;
  // The frame slot when the caller knows it (export); otherwise derived
  // from the time.
  std::optional<std::uint32_t> frame_index;
  std::uint32_t tolerance_frames = 0;
  rt::OneshotSender<NumberedFrame> reply;
};

// The request message has one kind, the frame request.
using VideoDecoderMessage = GetFrame;

struct DecoderReady {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DecoderType decoder_type = DecoderType::AVAssetReader;
};

}  // namespace rix::decoder
