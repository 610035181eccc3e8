#pragma once
// JSON form of audio segments ("audioSegments" of the timeline).

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/audio_segment.h"

namespace rix::json {

template <>
struct Describe<project::AudioTrackSegment> {
  using T = project::AudioTrackSegment;
  static constexpr std::string_view name = "AudioTrackSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("track", &T::track).or_default(),
      field("path", &T::path),
      field("name", &T::name).or_default(),
      field("enabled", &T::enabled).or_default(),
      field("trimStart", &T::trim_start).or_default(),
      field("volumeDb", &T::volume_db).or_default(),
      field("fadeIn", &T::fade_in).or_default(),
      field("fadeOut", &T::fade_out).or_default(),
      field("duration", &T::duration).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::AudioTrackSegment);

}  // namespace rix::json
