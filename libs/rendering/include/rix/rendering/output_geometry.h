#pragma once
// Where the screen video lands in the output frame: the output size from the
// source size, the padding and the aspect-ratio preset; the display offset
// and rectangles with the device frame around them; the notch. And the check
// that refuses a request that would make zero-sized frames.

#include <cstdint>
#include <optional>

#include "rix/base/error.h"
#include "rix/project/configuration.h"

namespace rix::rendering {

// What the render constants know of the project's videos.
struct RenderOptions {
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::optional<std::uint32_t> camera_width;
  std::optional<std::uint32_t> camera_height;
  bool preserve_source_alpha = false;

  bool has_camera() const { return camera_width.has_value() && camera_height.has_value(); }
};

struct SizeU32 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SizeU32&) const = default;
};

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 position;
  Vec2 size;
  bool operator==(const Rect&) const = default;
};

struct DisplayRects {
  Rect outer;    // with the device frame
  Rect content;  // the screen video
};

// The source size: the crop's, else the screen's.
Vec2 source_size(const RenderOptions& options, const project::ProjectConfiguration& project);

SizeU32 get_base_size(const RenderOptions& options, const project::ProjectConfiguration& project);
SizeU32 get_output_size(const RenderOptions& options, const project::ProjectConfiguration& project,
                        SizeU32 resolution_base);
Vec2 get_display_offset(const RenderOptions& options, const project::ProjectConfiguration& project,
                        SizeU32 resolution_base);
DisplayRects get_display_rects(const RenderOptions& options, const project::ProjectConfiguration& project,
                               SizeU32 output, Vec2 offset);

struct DeviceFrameInsets {
  double above = 0.0;
  double extra_width = 0.0;
  double below = 0.0;
  Vec2 content_offset;
};
DeviceFrameInsets device_frame_insets(project::FrameStyle style);

// Whether a device frame is shown (a frame whose style is not "none").
bool has_device_frame(const project::ProjectConfiguration& project);

struct NotchFractions {
  double x = 0.0;
  double width = 0.0;
  double height = 0.0;
};
// The notch's fractions from the settings, with the built-in defaults; none
// when the notch is off or empty.
std::optional<NotchFractions> notch_fractions(const project::ProjectConfiguration& project);

struct ZoomRect {
  double top_left_x = 0.0, top_left_y = 0.0;
  double bottom_right_x = 1.0, bottom_right_y = 1.0;
};

// The notch in output pixels, clipped to the crop; none when nothing is left.
std::optional<Rect> notch_rect(const NotchFractions& notch, Vec2 screen_size,
                               const project::ProjectConfiguration& project, const Rect& content, const ZoomRect& zoom);

// An output request that cannot make frames is refused before any texture
// is sized: a frame rate outside 1 to 120 ("Invalid export frame rate"), an
// output width or height of 0 ("Invalid export resolution"), or no frames
// ("No frames to estimate").
Result<void> check_output_request(std::uint32_t fps, SizeU32 output, std::uint64_t frames);

}  // namespace rix::rendering
