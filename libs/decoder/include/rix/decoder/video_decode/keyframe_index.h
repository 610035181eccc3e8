#pragma once
// The keyframes of one video file and the stream facts its readers need
// (frame rate, duration, size, the pixel format a reader asks for), built once
// by scanning packets without decoding. It decides where a forward-only reader
// starts and where the reader pool parks its readers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "rix/decoder/decoded_frame.h"

namespace rix::decoder::video_decode {

// Pixel format types a reader can be asked for (four-character codes).
using rix::decoder::kPixelFormat420v;                          // bi-planar 4:2:0, video range
inline constexpr std::uint32_t kPixelFormatRgba = 0x52474241;  // 'RGBA'
inline constexpr std::uint32_t kPixelFormatBgra = 0x42475241;  // 'BGRA'

// The reader's output format for a decoder's pixel format: YUV420P and NV12
// read as '420v', RGBA and BGRA as themselves; anything else is an error.
std::expected<std::uint32_t, std::string> pixel_to_pixel_format(AVPixelFormat format);

struct Keyframe {
  std::uint32_t frame = 0;
  double time = 0.0;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct KeyframeIndex {
  std::vector<Keyframe> keyframes;
  std::optional<std::uint32_t> pixel_format;
  double fps = 30.0;
  double duration_secs = 0.0;
  std::pair<std::uint32_t, std::uint32_t> dimensions{0, 0};

  static std::expected<KeyframeIndex, std::string> build(const std::filesystem::path& path);

  // `count` times: the first and last keyframe and evenly spread ones
  // between (never the last keyframe in the middle); every keyframe when
  // there are no more than `count`; the single time 0 for count 0 or no
  // keyframes.
  std::vector<double> get_strategic_positions(std::size_t count) const;

  // The time of the last keyframe at or before `time` (within 10⁻⁴ of a
  // frame), or of the first keyframe when the time lies before it. Needs
  // keyframes.
  double keyframe_time_at_or_before(double time) const;
};

}  // namespace rix::decoder::video_decode
