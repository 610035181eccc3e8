#pragma once
// How the timeline, its clips and transitions and the clip settings are
// spelled in "project-config.json". The segment records' codecs are compiled
// apart (src/codecs/), so their descriptions are not needed here.

#include <vector>

#include "rix/json/json.h"
#include "rix/project/timeline.h"

namespace rix::project {

// The timeline's "transitions": an array of ClipTransition records, stored
// normalised (ascending segment index, the last of a repeated index wins).
struct TransitionsJson {
  static json::Read<std::vector<ClipTransition>> read(json::Source& s);
  static void write(json::Writer& w, const std::vector<ClipTransition>& v);
};

}  // namespace rix::project

namespace rix::json {

template <>
struct Describe<project::ClipSpeedAudioMode> {
  static constexpr std::string_view name = "ClipSpeedAudioMode";
  static constexpr std::array<std::string_view, 3> names = {"mute", "maintainPitch", "matchSpeed"};
};
RIX_JSON_COMPILED_CODEC(project::ClipSpeedAudioMode);

template <>
struct Describe<project::ClipTransitionType> {
  static constexpr std::string_view name = "ClipTransitionType";
  static constexpr std::array<std::string_view, 2> names = {"cross-fade", "fade-through-black"};
};
RIX_JSON_COMPILED_CODEC(project::ClipTransitionType);

template <>
struct Describe<project::TimelineSegment> {
  using T = project::TimelineSegment;
  static constexpr std::string_view name = "TimelineSegment";
  static constexpr auto fields = std::tuple{
      field("recordingSegment", &T::recording_segment).or_default(),
      field("timescale", &T::timescale),
      field("start", &T::start),
      field("end", &T::end),
      field("name", &T::name).or_default(),
      field("speedAudioMode", &T::speed_audio_mode).or_default().skip_if_absent(),
      field("volume", &T::volume).or_default().skip_if_absent(),
      field("hideCursor", &T::hide_cursor).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::TimelineSegment);

template <>
struct Describe<project::ClipTransition> {
  using T = project::ClipTransition;
  static constexpr std::string_view name = "ClipTransition";
  static constexpr auto fields = std::tuple{
      field("segmentIndex", &T::segment_index),
      field("type", &T::type),
      field("duration", &T::duration),
  };
};
RIX_JSON_COMPILED_CODEC(project::ClipTransition);

template <>
struct Describe<project::ClipOffsets> {
  using T = project::ClipOffsets;
  static constexpr std::string_view name = "ClipOffsets";
  static constexpr auto fields = std::tuple{
      field("camera", &T::camera).or_default(),
      field("mic", &T::mic).or_default(),
      field("system_audio", &T::system_audio).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ClipOffsets);

template <>
struct Describe<project::ClipConfiguration> {
  using T = project::ClipConfiguration;
  static constexpr std::string_view name = "ClipConfiguration";
  static constexpr auto fields = std::tuple{
      field("index", &T::index).or_default(),
      field("offsets", &T::offsets).or_default(),
      field("offsetsAutoCalculated", &T::offsets_auto_calculated).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ClipConfiguration);

template <>
struct Describe<project::TimelineConfiguration> {
  using T = project::TimelineConfiguration;
  static constexpr std::string_view name = "TimelineConfiguration";
  static constexpr auto fields = std::tuple{
      field("segments", &T::segments),
      field("transitions", &T::transitions).or_default().skip_if_empty().as<project::TransitionsJson>(),
      field("zoomSegments", &T::zoom_segments),
      field("sceneSegments", &T::scene_segments).or_default(),
      field("maskSegments", &T::mask_segments).or_default(),
      field("textSegments", &T::text_segments).or_default(),
      field("captionSegments", &T::caption_segments).or_default(),
      field("keyboardSegments", &T::keyboard_segments).or_default(),
      field("audioSegments", &T::audio_segments).or_default(),
      field("styleSegments", &T::style_segments).or_default().skip_if_empty(),
      field("imageSegments", &T::image_segments).or_default().skip_if_empty(),
      field("camera3dSegments", &T::camera3d_segments).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::TimelineConfiguration);

}  // namespace rix::json
