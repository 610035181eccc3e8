#include "rix/recording/resolution_limits.h"

#include <algorithm>
#include <cmath>

#include "rix/log/log.h"

namespace rix::recording::resolution_limits {
namespace {

std::uint32_t even(std::uint32_t v) {
  const std::uint32_t e = v & ~1u;
  return e == 0 ? 2 : e;
}

// Rounded half away from zero and clamped to 32 bits.
std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> calculate_gpu_compatible_size(std::uint32_t input_width,
                                                                                     std::uint32_t input_height,
                                                                                     std::uint32_t max_dimension) {
  const bool too_large = input_width > max_dimension || input_height > max_dimension;
  const bool both_even = input_width % 2 == 0 && input_height % 2 == 0;
  if (!too_large) {
    if (both_even) return std::nullopt;
    return std::pair{even(input_width), even(input_height)};
  }
  const double ratio = static_cast<double>(input_width) / static_cast<double>(input_height);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (input_width < input_height) {
    height = std::min(input_height, max_dimension);
    width = round_u32(height * ratio);
    if (width > max_dimension) {
      width = max_dimension;
      height = std::min(round_u32(max_dimension / ratio), max_dimension);
    }
  } else {
    width = std::min(input_width, max_dimension);
    height = round_u32(width / ratio);
    if (height > max_dimension) {
      height = max_dimension;
      width = std::min(round_u32(max_dimension * ratio), max_dimension);
    }
  }
  width = even(width);
  height = even(height);
  log::debug("rix_recording::resolution_limits",
             "Studio mode auto-downscaling applied for hardware encoder compatibility",
             {{"input_width", input_width},
              {"input_height", input_height},
              {"output_width", width},
              {"output_height", height},
              {"max_dimension", max_dimension}});
  return std::pair{width, height};
}

}  // namespace rix::recording::resolution_limits
