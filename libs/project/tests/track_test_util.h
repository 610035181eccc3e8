#pragma once
// Builders shared by the tests of the timeline queries and of the keyboard
// and caption tracks laid on a timeline.

#include <ostream>
#include <string>
#include <vector>

#include "rix/project/keyboard.h"
#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/timeline.h"

namespace track_test {

inline rix::project::TimelineSegment clip(double start, double end, double timescale = 1.0,
                                          std::uint32_t recording = 0) {
  rix::project::TimelineSegment c;
  c.start = start;
  c.end = end;
  c.timescale = timescale;
  c.recording_segment = recording;
  return c;
}

inline rix::project::TextSegment fullscreen_card(double start, double end) {
  rix::project::TextSegment t;
  t.layout = rix::project::TextLayout::Fullscreen;
  t.start = start;
  t.end = end;
  return t;
}

inline rix::project::KeyPressEvent down(const std::string& key, double ms) { return {key, key, ms, true}; }
inline rix::project::KeyPressEvent up(const std::string& key, double ms) { return {key, key, ms, false}; }

// Threshold 500 ms; a linger of 0.5 s, exact in single precision.
inline rix::project::KeyboardSettings keyboard_settings() {
  rix::project::KeyboardSettings s;
  s.linger_duration = 0.5F;
  return s;
}

// A keyboard segment's id, times and text, for whole-track comparisons.
struct Caption {
  std::string id;
  double start;
  double end;
  std::string text;
  bool operator==(const Caption&) const = default;
  friend void PrintTo(const Caption& c, std::ostream* os) {
    *os << "{" << c.id << ", " << c.start << ", " << c.end << ", " << c.text << "}";
  }
};

inline std::vector<Caption> captions(const std::vector<rix::project::KeyboardTrackSegment>& segs) {
  std::vector<Caption> out;
  for (const auto& s : segs) out.push_back({s.id, s.start, s.end, s.display_text});
  return out;
}

}  // namespace track_test
