#pragma once
// Overlay tracks: a text, image or mask track named by its kind and number,
// the unit in which the project's overlay order stacks overlays.

#include <cstdint>

namespace rix::project {

enum class OverlayTrackKind { Mask, Image, Text };

struct OverlayTrack {
  OverlayTrackKind kind = OverlayTrackKind::Mask;
  std::uint32_t track = 0;  // the `track` of the segments of that kind

  bool operator==(const OverlayTrack&) const = default;
};

}  // namespace rix::project
