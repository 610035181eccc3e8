#pragma once
// Pointer positions as the cursor recorder samples them: a global position
// (the X root window's coordinates), made relative to one display's top-left
// corner, then expressed as fractions of that display's size.

#include <cstdint>

#include "rix/tarko_targets/display.h"

namespace rix::cursor_capture {

using tarko_targets::DisplayId;
using tarko_targets::LogicalBounds;

struct RelativeCursorPosition;

// Points relative to the top-left corner of the display.
struct NormalizedCursorPosition {
  struct Pair {
    double x = 0;
    double y = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  Pair crop_position;  // always (0, 0)
  Size crop_size;      // the display's size
  Pair position;       // fractions of the crop size; outside 0..1 off the display
  std::uint32_t display = 0;

  friend bool operator==(const NormalizedCursorPosition&, const NormalizedCursorPosition&) = default;
};

struct RelativeCursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t display = 0;

  // The display's current bounds are read from the X server (zero bounds
  // when it is gone, which makes the fractions infinite or NaN).
  NormalizedCursorPosition normalize() const;
  NormalizedCursorPosition normalize(const LogicalBounds& display_bounds) const;

  friend bool operator==(const RelativeCursorPosition&, const RelativeCursorPosition&) = default;
};

// The pointer in global display coordinates.
struct RawCursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  // Subtracts the display's origin (truncated toward zero and saturated to
  // 32 bits, NaN as 0) with 32-bit wrap-around. The first form reads the
  // display's bounds from the X server (a display that is gone has origin
  // 0, 0); the recorder passes the bounds it keeps.
  RelativeCursorPosition relative_to_display(DisplayId display) const;
  RelativeCursorPosition relative_to_display(DisplayId display, const LogicalBounds& display_bounds) const;

  friend bool operator==(const RawCursorPosition&, const RawCursorPosition&) = default;
};

// Truncation toward zero, saturating at the limits of int32, NaN as 0.
std::int32_t saturating_i32(double v);

}  // namespace rix::cursor_capture
