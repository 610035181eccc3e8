#include "rix/recording/sources/screen_capture.h"

#include <cmath>

#include "rix/log/log.h"

namespace rix::recording::sources::screen_capture {

std::uint32_t validated_refresh_rate(double reported_hz) {
  constexpr std::uint32_t kFallback = 60;
  constexpr double kMax = 500;
  const double rounded = std::round(reported_hz);
  if (!std::isfinite(rounded) || !(rounded > 0)) {
    log::warn("rix_recording::sources::screen_capture",
              "Display reported invalid refresh rate; falling back to default",
              {{"reported_refresh_rate", reported_hz}, {"fallback", kFallback}});
    return kFallback;
  }
  return static_cast<std::uint32_t>(std::min(rounded, kMax));
}

}  // namespace rix::recording::sources::screen_capture
