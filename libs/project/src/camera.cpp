#include "rix/project/camera.h"

#include <algorithm>
#include <array>

namespace rix::project {

bool is_legacy_camera_key(std::string_view key) {
  static constexpr std::array<std::string_view, 3> kLegacyCameraKeys = {"zoom_size", "advanced_shadow",
                                                                        "rounding_type"};
  return std::find(kLegacyCameraKeys.begin(), kLegacyCameraKeys.end(), key) != kLegacyCameraKeys.end();
}

}  // namespace rix::project
