#pragma once
// Builders shared by the tests of the timeline queries and of the keyboard
// and caption tracks laid on a timeline.

#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rix/project/keyboard.h"
#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/timeline.h"
#include "rix/project/timeline_queries.h"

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

// Every field of a frame mapping as text, times in hexadecimal so that equal
// text means equal bits. A clip pointer that is not the clip of `clips` at the
// mapping's index shows as such.
inline std::string describe(const std::optional<rix::project::FrameMapping>& m,
                            std::span<const rix::project::TimelineSegment> clips) {
  using rix::project::FrameMapping;
  if (!m) return "none";
  const auto clip = [&](const rix::project::TimelineSegment* p, std::size_t i) {
    return i < clips.size() && p == &clips[i] ? std::to_string(i) : std::to_string(i) + " (pointer elsewhere)";
  };
  char times[200];
  if (const auto* s = std::get_if<FrameMapping::Segment>(&m->value)) {
    std::snprintf(times, sizeof times, " source %a until %a", s->source_time, s->shown_until);
    return "segment " + clip(s->segment, s->segment_index) + times;
  }
  if (const auto* h = std::get_if<FrameMapping::Hold>(&m->value)) {
    std::snprintf(times, sizeof times, " source %a until %a", h->source_time, h->hold_end);
    return "hold " + clip(h->segment, h->segment_index) + times;
  }
  const auto& tr = std::get<FrameMapping::Transition>(m->value);
  std::snprintf(times, sizeof times, " sources %a %a progress %a duration %a until %a", tr.from_source_time,
                tr.to_source_time, tr.progress, tr.duration, tr.transition_end);
  return std::string(tr.transition_type == rix::project::ClipTransitionType::CrossFade ? "cross-fade " : "fade ") +
         clip(tr.from_segment, tr.from_index) + " to " + clip(tr.to_segment, tr.to_index) + times;
}

}  // namespace track_test
