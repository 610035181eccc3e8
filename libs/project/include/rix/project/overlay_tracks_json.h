#pragma once
// JSON form of an overlay track (an entry of the project's "overlayOrder").

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/overlay_tracks.h"

namespace rix::json {

template <>
struct Describe<project::OverlayTrackKind> {
  static constexpr std::string_view name = "OverlayTrackKind";
  static constexpr std::array<std::string_view, 3> names = {"mask", "image", "text"};
};
RIX_JSON_COMPILED_CODEC(project::OverlayTrackKind);

template <>
struct Describe<project::OverlayTrack> {
  using T = project::OverlayTrack;
  static constexpr std::string_view name = "OverlayTrack";
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("track", &T::track)};
};
RIX_JSON_COMPILED_CODEC(project::OverlayTrack);

}  // namespace rix::json
