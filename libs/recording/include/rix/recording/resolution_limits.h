#pragma once
// Sizes the hardware H.264 encoder accepts: no side above a maximum and no
// odd side. Studio segments encode the screen at the size returned here.

#include <cstdint>
#include <optional>
#include <utility>

namespace rix::recording::resolution_limits {

// None when the size is already acceptable; else the size with both sides
// even (0 becomes 2) and, when a side exceeded `max_dimension`, scaled down
// keeping the aspect ratio (logged at debug level).
std::optional<std::pair<std::uint32_t, std::uint32_t>> calculate_gpu_compatible_size(std::uint32_t input_width,
                                                                                     std::uint32_t input_height,
                                                                                     std::uint32_t max_dimension);

}  // namespace rix::recording::resolution_limits
