#include "rix/recording/sources/screen_capture/target.h"

#include <cmath>

#include "rix/log/log.h"

namespace rix::recording::sources::screen_capture {
namespace {

using tarko_targets::DisplayImpl;
using tarko_targets::WindowImpl;

std::optional<DisplayImpl> listed(tarko_targets::DisplayId id) { return DisplayImpl::from_id(id); }

std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::uint32_t even_at_least_2(std::uint32_t v) {
  const std::uint32_t e = v & ~1u;
  return e == 0 ? 2 : e;
}

}  // namespace

std::optional<tarko_targets::LogicalBounds> cursor_crop(const VazuzoZevtureTarget& target) {
  if (const auto* d = std::get_if<DisplayTarget>(&target)) {
    const auto display = listed(d->id);
    if (!display) return std::nullopt;
    return tarko_targets::LogicalBounds{0, 0, display->logical_bounds().width, display->logical_bounds().height};
  }
  if (const auto* w = std::get_if<WindowTarget>(&target)) {
    const auto window = WindowImpl::from_id(w->id);
    if (!window) return std::nullopt;
    const auto display_id = window->display();
    const auto bounds = window->logical_bounds();
    if (!display_id || !bounds) return std::nullopt;
    const auto display = listed(*display_id);
    if (!display) return std::nullopt;
    return tarko_targets::LogicalBounds{bounds->x - display->logical_bounds().x,
                                        bounds->y - display->logical_bounds().y, bounds->width, bounds->height};
  }
  if (const auto* a = std::get_if<AreaTarget>(&target)) return a->bounds.flat();
  return std::nullopt;
}

std::optional<tarko_targets::PhysicalSize> physical_size(const VazuzoZevtureTarget& target) {
  if (const auto* d = std::get_if<DisplayTarget>(&target)) {
    const auto display = listed(d->id);
    if (!display || !display->current_mode()) return std::nullopt;
    return tarko_targets::PhysicalSize{static_cast<double>(display->current_mode()->pixel_width),
                                       static_cast<double>(display->current_mode()->pixel_height)};
  }
  if (const auto* a = std::get_if<AreaTarget>(&target)) {
    const auto display = listed(a->screen);
    if (!display || !display->current_mode()) return std::nullopt;
    const double scale = display->current_mode()->pixel_width / display->logical_bounds().width;
    return tarko_targets::PhysicalSize{a->bounds.size.width * scale, a->bounds.size.height * scale};
  }
  if (const auto* w = std::get_if<WindowTarget>(&target)) {
    const auto window = WindowImpl::from_id(w->id);
    return window ? window->physical_size() : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> title(const VazuzoZevtureTarget& target) {
  if (std::holds_alternative<CameraOnlyTarget>(target)) return "Camera";
  if (const auto* w = std::get_if<WindowTarget>(&target)) {
    const auto window = WindowImpl::from_id(w->id);
    return window ? window->name() : std::nullopt;
  }
  const auto id = std::holds_alternative<DisplayTarget>(target) ? std::get<DisplayTarget>(target).id
                                                                : std::get<AreaTarget>(target).screen;
  const auto d = listed(id);
  return d ? d->name() : std::nullopt;
}

std::optional<tarko_targets::DisplayId> display(const VazuzoZevtureTarget& target) {
  if (const auto* d = std::get_if<DisplayTarget>(&target)) {
    return listed(d->id) ? std::optional(d->id) : std::nullopt;
  }
  if (const auto* a = std::get_if<AreaTarget>(&target)) {
    return listed(a->screen) ? std::optional(a->screen) : std::nullopt;
  }
  if (const auto* w = std::get_if<WindowTarget>(&target)) {
    const auto window = WindowImpl::from_id(w->id);
    return window ? window->display() : std::nullopt;
  }
  return std::nullopt;
}

std::pair<double, double> constrain_capture_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> max,
                                                 double width, double height) {
  const std::uint32_t w = clamp_u32(width);
  const std::uint32_t h = clamp_u32(height);
  if (max && (w > max->first || h > max->second)) {
    const auto [mw, mh] = *max;
    const double sw = static_cast<double>(mw) / w;
    const double sh = static_cast<double>(mh) / h;
    const double scale = std::isnan(sw) ? sh : std::min(sw, sh);
    const std::uint32_t ow = even_at_least_2(clamp_u32(std::round(w * scale)));
    const std::uint32_t oh = even_at_least_2(clamp_u32(std::round(h * scale)));
    log::info("rix_recording::sources::screen_capture", "Screen capture input constrained for camera recording",
              {{"input_width", w},
               {"input_height", h},
               {"output_width", ow},
               {"output_height", oh},
               {"max_width", mw},
               {"max_height", mh}});
    return {ow, oh};
  }
  return {even_at_least_2(w), even_at_least_2(h)};
}

}  // namespace rix::recording::sources::screen_capture
