#pragma once
// The colour of the background, border and cursor-ripple records: red, green
// and blue as unsigned 16-bit components, 0 to 255 in use (the renderer scales
// them by 1/255). Written as a JSON array of three integers.

#include <array>
#include <cstdint>

namespace rix::project {

using Rgb = std::array<std::uint16_t, 3>;

}  // namespace rix::project
