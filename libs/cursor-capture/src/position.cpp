#include "rix/cursor_capture/position.h"

#include <cmath>
#include <limits>

namespace rix::cursor_capture {
namespace {

LogicalBounds bounds_of(std::uint32_t display) {
  const auto found = tarko_targets::DisplayImpl::from_id(DisplayId{display});
  return found ? found->logical_bounds() : LogicalBounds{};
}

std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

RelativeCursorPosition RawCursorPosition::relative_to_display(DisplayId display) const {
  return relative_to_display(display, bounds_of(display.value));
}

RelativeCursorPosition RawCursorPosition::relative_to_display(DisplayId display,
                                                              const LogicalBounds& display_bounds) const {
  return {wrapping_sub(x, saturating_i32(display_bounds.x)), wrapping_sub(y, saturating_i32(display_bounds.y)),
          display.value};
}

NormalizedCursorPosition RelativeCursorPosition::normalize() const { return normalize(bounds_of(display)); }

NormalizedCursorPosition RelativeCursorPosition::normalize(const LogicalBounds& display_bounds) const {
  NormalizedCursorPosition out;
  out.crop_size = {display_bounds.width, display_bounds.height};
  out.position = {static_cast<double>(x) / display_bounds.width, static_cast<double>(y) / display_bounds.height};
  out.display = display;
  return out;
}

}  // namespace rix::cursor_capture
