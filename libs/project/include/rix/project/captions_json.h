#pragma once
// JSON form of the caption data ("captions" of the project, and captions.json)
// and of the timeline's caption track ("captionSegments").

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/captions.h"

namespace rix::json {

template <>
struct Describe<project::CaptionWord> {
  using T = project::CaptionWord;
  static constexpr std::string_view name = "CaptionWord";
  static constexpr auto fields = std::tuple{field("text", &T::text), field("start", &T::start), field("end", &T::end)};
};
RIX_JSON_COMPILED_CODEC(project::CaptionWord);

template <>
struct Describe<project::CaptionSegment> {
  using T = project::CaptionSegment;
  static constexpr std::string_view name = "CaptionSegment";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("start", &T::start),
      field("end", &T::end),
      field("text", &T::text),
      field("words", &T::words).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CaptionSegment);

template <>
struct Describe<project::CaptionsData> {
  using T = project::CaptionsData;
  static constexpr std::string_view name = "CaptionsData";
  static constexpr auto fields = std::tuple{
      field("segments", &T::segments),
      field("settings", &T::settings),
      field("sourceTimed", &T::source_timed).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CaptionsData);

template <>
struct Describe<project::CaptionTrackSegment> {
  using T = project::CaptionTrackSegment;
  static constexpr std::string_view name = "CaptionTrackSegment";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("start", &T::start),
      field("end", &T::end),
      field("text", &T::text),
      field("words", &T::words).or_default(),
      field("fadeDurationOverride", &T::fade_duration_override).or_default(),
      field("lingerDurationOverride", &T::linger_duration_override).or_default(),
      field("positionOverride", &T::position_override).or_default(),
      field("colorOverride", &T::color_override).or_default(),
      field("backgroundColorOverride", &T::background_color_override).or_default(),
      field("fontSizeOverride", &T::font_size_override).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CaptionTrackSegment);

}  // namespace rix::json
