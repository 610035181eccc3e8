#pragma once
// Two-component values and the crop rectangle shared by the project records.

#include <cstdint>
#include <optional>

namespace rix::project {

// `x` then `y`, both of one numeric type.
template <typename T>
struct XY {
  T x{};
  T y{};

  bool operator==(const XY&) const = default;
};

using XY64 = XY<double>;          // positions on the canvas and in segments
using XY32 = XY<float>;           // the caption manual position
using XYU32 = XY<std::uint32_t>;  // the halves of a crop, in source pixels

// The kept rectangle of the source frame; its size replaces the frame size as
// the base size of the output.
struct Crop {
  XYU32 position;  // top-left corner
  XYU32 size;      // width (x) and height (y)

  bool operator==(const Crop&) const = default;
};

}  // namespace rix::project
