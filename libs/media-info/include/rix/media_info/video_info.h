#pragma once
// The description of the video frames an owner hands to an encoder: FFmpeg
// pixel format, size, time base and frame rate.

#include <cstdint>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "rix/media_info/audio_info.h"

namespace rix::media_info {

struct VideoInfo {
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rational time_base;
  Rational frame_rate;

  // Frames per second as a double; a denominator of 0 counts as 1.
  double fps() const {
    return static_cast<double>(frame_rate.num) / static_cast<double>(frame_rate.den == 0 ? 1 : frame_rate.den);
  }
  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};

// FFmpeg's name of a pixel format in capitals ("NV12", "YUV420P", "BGRA"), the
// form log fields and error texts use; "NONE" for none or an unknown format.
inline std::string pixel_format_name(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  std::string out = name != nullptr ? name : "none";
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string debug_string(const VideoInfo& v) {
  return fmt::format("VideoInfo {{ pixel_format: {}, width: {}, height: {}, time_base: {}/{}, frame_rate: {}/{} }}",
                     pixel_format_name(v.pixel_format), v.width, v.height, v.time_base.num, v.time_base.den,
                     v.frame_rate.num, v.frame_rate.den);
}

}  // namespace rix::media_info
