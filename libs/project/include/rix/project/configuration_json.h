#pragma once
// How the project record is spelled in "project-config.json". Every key may
// be missing: it takes the default project's value, except the two version
// numbers, which read as 0 so that older text is converted on load. The array
// form (up to 18 values in key order) may therefore stop anywhere.
//
// The members' codecs are compiled with the project's (src/codecs/), so this
// header needs only the records themselves; include a member's own *_json.h
// to read or write it alone.

#include <array>
#include <cstdint>
#include <string_view>

#include "rix/json/json.h"
#include "rix/project/configuration.h"

namespace rix::json {

template <>
struct Describe<project::AspectRatio> {
  static constexpr std::string_view name = "AspectRatio";
  static constexpr std::array<std::string_view, 5> names = {"wide", "vertical", "square", "classic", "tall"};
};
RIX_JSON_COMPILED_CODEC(project::AspectRatio);

template <>
struct Describe<project::ProjectConfiguration> {
  using T = project::ProjectConfiguration;
  static constexpr std::string_view name = "ProjectConfiguration";
  static std::uint32_t version_zero() { return 0; }
  static constexpr auto fields = std::tuple{
      field("aspectRatio", &T::aspect_ratio).or_default(),
      field("background", &T::background).or_default(),
      field("camera", &T::camera).or_default(),
      field("audio", &T::audio).or_default(),
      field("cursor", &T::cursor).or_default(),
      field("hotkeys", &T::hotkeys).or_default(),
      field("timeline", &T::timeline).or_default(),
      field("overlayOrder", &T::overlay_order).or_default().skip_if_empty(),
      field("captions", &T::captions).or_default(),
      field("keyboard", &T::keyboard).or_default(),
      field("clips", &T::clips).or_default(),
      field("annotations", &T::annotations).or_default(),
      field("hiddenTextSegments", &T::hidden_text_segments).or_default().never_write(),
      field("screenMotionBlur", &T::screen_motion_blur).or_default(),
      field("screenMovementSpring", &T::screen_movement_spring).or_default(),
      field("colorCorrection", &T::color_correction).or_default(),
      field("textSizeVersion", &T::text_size_version).or_else(&version_zero),
      field("textAnimVersion", &T::text_anim_version).or_else(&version_zero),
  };
};
RIX_JSON_COMPILED_CODEC(project::ProjectConfiguration);

}  // namespace rix::json
