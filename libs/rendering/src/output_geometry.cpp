#include "rix/rendering/output_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rix::rendering {

namespace {

using project::AspectRatio;
using project::FrameStyle;

std::uint32_t even_up(std::uint32_t v) { return v % 2 == 1 && v < UINT32_MAX ? v + 1 : v; }

std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

double padding_fraction(const project::ProjectConfiguration& project) {
  return project.background.padding / 100.0 * 0.4;
}

// s2 = min(W / max(bw, 1), H / max(bh, 1)), the second when the first is NaN.
double fit_scale(SizeU32 output, SizeU32 base) {
  const double a = static_cast<double>(output.width) / std::max<double>(base.width, 1.0);
  const double b = static_cast<double>(output.height) / std::max<double>(base.height, 1.0);
  return std::isnan(a) ? b : std::min(a, b);
}

}  // namespace

Vec2 source_size(const RenderOptions& options, const project::ProjectConfiguration& project) {
  if (project.background.crop) {
    return {static_cast<double>(project.background.crop->size.x), static_cast<double>(project.background.crop->size.y)};
  }
  return {static_cast<double>(options.screen_width), static_cast<double>(options.screen_height)};
}

SizeU32 get_base_size(const RenderOptions& options, const project::ProjectConfiguration& project) {
  const Vec2 src = source_size(options, project);
  const double w = src.x;
  const double h = src.y;
  const double p = padding_fraction(project);
  const double pad2 = 2.0 * p * std::max(w, h);
  if (!project.aspect_ratio) {
    return {even_up(saturate_u32(w * (1.0 + 2.0 * p))), even_up(saturate_u32(h * (1.0 + 2.0 * p)))};
  }
  double width = 0.0;
  double height = 0.0;
  const float ratio32 = static_cast<float>(w) / static_cast<float>(h);
  const auto fit = [&](double r, bool wider) {
    if (wider) {
      width = w + pad2;
      height = width / r;
    } else {
      height = h + pad2;
      width = height * r;
    }
  };
  switch (*project.aspect_ratio) {
    case AspectRatio::Wide: fit(16.0 / 9.0, static_cast<double>(ratio32) > 16.0 / 9.0); break;
    case AspectRatio::Classic: fit(4.0 / 3.0, static_cast<double>(ratio32) > 4.0 / 3.0); break;
    case AspectRatio::Vertical: fit(9.0 / 16.0, ratio32 > 0.5625F); break;
    case AspectRatio::Tall: fit(3.0 / 4.0, ratio32 > 0.75F); break;
    case AspectRatio::Square: width = height = std::max(w, h) + pad2; break;
  }
  const auto round = [](double v) { return std::max(even_up(saturate_u32(std::ceil(v))), 2U); };
  return {round(width), round(height)};
}

SizeU32 get_output_size(const RenderOptions& options, const project::ProjectConfiguration& project,
                        SizeU32 resolution_base) {
  const SizeU32 base = get_base_size(options, project);
  const float a = static_cast<float>(resolution_base.width) / static_cast<float>(base.width);
  const float b = static_cast<float>(resolution_base.height) / static_cast<float>(base.height);
  const float s = std::isnan(a) ? b : std::min(a, b);
  std::uint32_t w = saturate_u32(static_cast<double>(static_cast<float>(base.width) * s));
  const std::uint32_t h = even_up(saturate_u32(static_cast<double>(static_cast<float>(base.height) * s)));
  if (w % 4 != 0 && w <= UINT32_MAX - 3) w += 4 - w % 4;
  return {w, h};
}

Vec2 get_display_offset(const RenderOptions& options, const project::ProjectConfiguration& project,
                        SizeU32 resolution_base) {
  const SizeU32 out = get_output_size(options, project, resolution_base);
  const SizeU32 base = get_base_size(options, project);
  const Vec2 src = source_size(options, project);
  const double p = padding_fraction(project);
  const double s2 = fit_scale(out, base);
  if (!project.aspect_ratio) return {src.x * p * s2, src.y * p * s2};
  const double W = out.width;
  const double H = out.height;
  const double pad = std::min(s2 * std::max(src.x, src.y) * p, std::max(0.0, std::min((W - 1) / 2, (H - 1) / 2)));
  if (W / H >= src.x / src.y) {
    const double dh = std::max(H - 2 * pad, 1.0);
    const double dw = dh * src.x / src.y;
    return {(W - dw) / 2, pad};
  }
  const double dw = std::max(W - 2 * pad, 1.0);
  const double dh = dw * src.y / src.x;
  return {pad, (H - dh) / 2};
}

DeviceFrameInsets device_frame_insets(FrameStyle style) {
  switch (style) {
    case FrameStyle::None: return {};
    case FrameStyle::MacOS: return {0.055, 0, 0, {0, 0.055}};
    case FrameStyle::Windows: return {0.05, 0, 0, {0, 0.05}};
    case FrameStyle::Browser: return {0.075, 0, 0, {0, 0.075}};
    case FrameStyle::Macbook: return {0.028, 0.256, 0.108, {0.128, 0.028}};
  }
  return {};
}

bool has_device_frame(const project::ProjectConfiguration& project) {
  return project.background.frame && project.background.frame->style != FrameStyle::None;
}

DisplayRects get_display_rects(const RenderOptions& options, const project::ProjectConfiguration& project,
                               SizeU32 output, Vec2 offset) {
  const double W = output.width;
  const double H = output.height;
  const Rect available{offset, {W - 2 * offset.x, H - 2 * offset.y}};
  DisplayRects r{available, available};
  if (has_device_frame(project)) {
    const Vec2 src = source_size(options, project);
    const double a = std::max(src.x / std::max(src.y, 1.0), std::numeric_limits<double>::epsilon());
    const DeviceFrameInsets in = device_frame_insets(project.background.frame->style);
    const double s =
        std::max(std::min(available.size.y / (1 + in.above + in.below), available.size.x / (a + in.extra_width)), 1.0);
    const Vec2 outer{(a + in.extra_width) * s, (1 + in.above + in.below) * s};
    r.outer.size = outer;
    r.outer.position = {available.position.x + (available.size.x - outer.x) / 2,
                        available.position.y + (available.size.y - outer.y) / 2};
    r.content.size = {a * s, s};
    r.content.position = {r.outer.position.x + in.content_offset.x * s, r.outer.position.y + in.content_offset.y * s};
  }
  if (const auto& pos = project.background.display_position) {
    const double dx = (std::clamp(pos->x, 0.0, 1.0) - 0.5) * W;
    const double dy = (std::clamp(pos->y, 0.0, 1.0) - 0.5) * H;
    for (Rect* rect : {&r.outer, &r.content}) {
      rect->position.x += dx;
      rect->position.y += dy;
    }
  }
  return r;
}

std::optional<NotchFractions> notch_fractions(const project::ProjectConfiguration& project) {
  const auto& notch = project.background.notch;
  if (!notch || !notch->enabled) return std::nullopt;
  NotchFractions f;
  f.width = std::clamp(notch->width.value_or(0.12235449735449735), 0.0, 1.0);
  f.height = std::clamp(notch->height.value_or(0.032586558044806514), 0.0, 1.0);
  if (!(f.width > 0.0) || !(f.height > 0.0)) return std::nullopt;
  f.x = std::clamp(notch->x.value_or(0.4384920634920635), 0.0, 1.0 - f.width);
  return f;
}

std::optional<Rect> notch_rect(const NotchFractions& notch, Vec2 screen, const project::ProjectConfiguration& project,
                               const Rect& content, const ZoomRect& zoom) {
  double x0 = notch.x * screen.x;
  double x1 = (notch.x + notch.width) * screen.x;
  double y0 = 0.0;
  double y1 = notch.height * screen.y;
  Vec2 crop_origin{0, 0};
  Vec2 crop_size = screen;
  if (const auto& crop = project.background.crop) {
    crop_origin = {static_cast<double>(crop->position.x), static_cast<double>(crop->position.y)};
    crop_size = {static_cast<double>(crop->size.x), static_cast<double>(crop->size.y)};
  }
  x0 = std::max(x0, crop_origin.x);
  y0 = std::max(y0, crop_origin.y);
  x1 = std::min(x1, crop_origin.x + crop_size.x);
  y1 = std::min(y1, crop_origin.y + crop_size.y);
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const double zw = zoom.bottom_right_x - zoom.top_left_x;
  const double zh = zoom.bottom_right_y - zoom.top_left_y;
  const auto map_x = [&](double v) {
    return content.position.x + (v - crop_origin.x) / crop_size.x * content.size.x * zw +
           zoom.top_left_x * content.size.x;
  };
  const auto map_y = [&](double v) {
    return content.position.y + (v - crop_origin.y) / crop_size.y * content.size.y * zh +
           zoom.top_left_y * content.size.y;
  };
  const Rect r{{map_x(x0), map_y(y0)}, {map_x(x1) - map_x(x0), map_y(y1) - map_y(y0)}};
  if (!(r.size.x > 0.0) || !(r.size.y > 0.0)) return std::nullopt;
  return r;
}

Result<void> check_output_request(std::uint32_t fps, SizeU32 output, std::uint64_t frames) {
  if (fps < 1 || fps > 120) return fail("Invalid export frame rate", ErrorKind::InvalidInput);
  if (output.width == 0 || output.height == 0) return fail("Invalid export resolution", ErrorKind::InvalidInput);
  if (frames == 0) return fail("No frames to estimate", ErrorKind::InvalidInput);
  return {};
}

}  // namespace rix::rendering
