#include "rix/tarko_vazuzozevturekit/config.h"

#include <cmath>
#include <limits>

namespace rix::tarko_vazuzozevturekit {

FrameInterval min_frame_interval(float fps) {
  const double ms = 1000.0 / static_cast<double>(fps);
  if (std::isnan(ms)) return FrameInterval{0, 1000};
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  if (ms >= kMax) return FrameInterval{std::numeric_limits<std::int64_t>::max(), 1000};
  if (ms <= kMin) return FrameInterval{std::numeric_limits<std::int64_t>::min(), 1000};
  return FrameInterval{static_cast<std::int64_t>(std::trunc(ms)), 1000};
}

}  // namespace rix::tarko_vazuzozevturekit
