#pragma once
// PNG bytes of an image held as non-premultiplied ARGB words (as X window
// icons and, once un-premultiplied, X cursor images hold them).

#include <cstdint>
#include <optional>
#include <vector>

namespace rix::tarko_targets {

// Rows top to bottom, width * height words; none when libpng fails.
std::optional<std::vector<std::uint8_t>> encode_argb_png(const std::uint32_t* argb, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace rix::tarko_targets
