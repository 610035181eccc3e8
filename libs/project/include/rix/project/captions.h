#pragma once
// Captions of a project: the transcribed caption data with per-word times
// (`CaptionsData`, also the whole of captions.json) and the captions placed on
// the timeline's caption track (`CaptionTrackSegment`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rix/project/caption_settings.h"

namespace rix::project {

// A word with its times, in seconds on the axis of the caption that holds it.
struct CaptionWord {
  std::string text;
  float start = 0.0F;
  float end = 0.0F;

  bool operator==(const CaptionWord&) const = default;
};

// One transcribed caption, in seconds on the source axis of the recording
// segments strung together.
struct CaptionSegment {
  std::string id;
  float start = 0.0F;
  float end = 0.0F;
  std::string text;
  std::vector<CaptionWord> words;

  bool operator==(const CaptionSegment&) const = default;
};

struct CaptionsData {
  std::vector<CaptionSegment> segments;
  CaptionSettings settings;
  // True when the times are on the recording's own (source) axis; false marks
  // captions of older projects, timed on the output axis and converted once.
  bool source_timed = false;

  bool operator==(const CaptionsData&) const = default;
};

// A caption on the timeline, in output seconds. Each override, when present,
// replaces the caption settings' value while this caption shows.
struct CaptionTrackSegment {
  std::string id;  // the source caption's id, or that id, "::edl" and a piece number
  double start = 0.0;
  double end = 0.0;
  std::string text;
  std::vector<CaptionWord> words;  // output times
  std::optional<float> fade_duration_override;
  std::optional<float> linger_duration_override;
  std::optional<std::string> position_override;
  std::optional<std::string> color_override;
  std::optional<std::string> background_color_override;
  std::optional<std::uint32_t> font_size_override;

  bool operator==(const CaptionTrackSegment&) const = default;
};

}  // namespace rix::project
