#pragma once
// Screenshots of a capture target: a one-shot grab from the X server
// (try_fast_capture), the conversion of a captured frame into an RGB image,
// the crop of an area, and the rounded corners of a window screenshot.

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "rix/base/error.h"
#include "rix/recording/sources/screen_capture/target.h"

namespace rix::recording::screenshot {

// Rows top to bottom without padding; 3 bytes a pixel (RGB) or 4 (RGBA).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  std::vector<std::uint8_t> pixels;
};

// RGB for a display or an area, RGBA for a window (opaque unless the
// window's visual has an alpha channel); none on any failure and for the
// camera only.
std::optional<Image> try_fast_capture(const sources::screen_capture::VazuzoZevtureTarget& target);

Result<Image> convert_ffmpeg_frame_to_image(const AVFrame* frame);

// The area's part of an RGB image of its display (unchanged for other
// targets, when already cropped, or when the crop would be empty).
Result<Image> crop_area_if_needed(Image image, const sources::screen_capture::VazuzoZevtureTarget& target,
                                  bool already_cropped);

// A window's screenshot gets rounded corners (RGBA); others stay as they are.
Image finalize_screenshot(Image image, const sources::screen_capture::VazuzoZevtureTarget& target);

}  // namespace rix::recording::screenshot
