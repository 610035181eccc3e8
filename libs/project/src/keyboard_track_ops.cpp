#include "rix/project/keyboard_track_ops.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "rix/project/keyboard_grouping.h"
#include "rix/project/timeline_queries.h"
#include "rix/project/total_order.h"
#include "rix/project/unicode_text.h"

namespace rix::project {
namespace {

bool clip_is_usable(const TimelineSegment& clip) {
  return std::isfinite(clip.start) && std::isfinite(clip.end) && std::isfinite(clip.timescale) &&
         clip.timescale > 0.0 && clip.start < clip.end;
}

// The presses with a finite time, in time order (stable, total order).
std::vector<KeyPressEvent> finite_presses_in_time_order(std::span<const KeyPressEvent> presses) {
  std::vector<KeyPressEvent> out;
  out.reserve(presses.size());
  for (const auto& p : presses) {
    if (std::isfinite(p.time_ms)) out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const KeyPressEvent& a, const KeyPressEvent& b) {
    return total_order_less(a.time_ms, b.time_ms);
  });
  return out;
}

// The presses of one clip in output milliseconds. Modifiers held when the
// clip begins are carried in at its start, but only when the clip has a press
// of its own.
std::vector<KeyPressEvent> clip_presses(std::span<const KeyPressEvent> presses, const TimelineSegment& clip,
                                        double start_offset, double offset, std::span<const HoldWindow> windows) {
  const double cs = clip.start + start_offset;
  const double ce = clip.end + start_offset;
  std::vector<KeyPressEvent> out;
  std::vector<KeyPressEvent> pending;
  for (const auto& press : presses) {
    const double u = press.time_ms / 1000.0;
    if (u >= ce) break;
    if (cs <= u) {
      if (out.empty()) {
        const double clip_start_ms = timeline_to_output(windows, offset) * 1000.0;
        for (auto& held : pending) {
          held.time_ms = clip_start_ms;
          out.push_back(std::move(held));
        }
        pending.clear();
      }
      KeyPressEvent moved = press;
      moved.time_ms = timeline_to_output(windows, (u - cs) / clip.timescale + offset) * 1000.0;
      out.push_back(std::move(moved));
    } else if (is_modifier_key(press.key)) {
      std::erase_if(pending, [&](const KeyPressEvent& p) { return p.key == press.key; });
      if (press.down) pending.push_back(press);
    }
  }
  return out;
}

const MultipleSegments* segments_of(const RecordingMeta& meta) {
  const auto* studio = meta.studio();
  return studio != nullptr ? std::get_if<MultipleSegments>(studio) : nullptr;
}

}  // namespace

double segment_start_offset(const MultipleSegment& segment) {
  if (!segment.display.start_time) return 0.0;
  double offset = *segment.display.start_time;
  const std::optional<double> others[] = {
      segment.camera ? segment.camera->start_time : std::nullopt,
      segment.mic ? segment.mic->start_time : std::nullopt,
      segment.system_audio ? segment.system_audio->start_time : std::nullopt,
  };
  const bool present[] = {segment.camera.has_value(), segment.mic.has_value(), segment.system_audio.has_value()};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    if (!others[i]) return 0.0;
    offset = std::fmax(*others[i], offset);
  }
  return offset;
}

std::vector<double> recording_start_offsets(const RecordingMeta& meta) {
  std::vector<double> out;
  if (const auto* multi = segments_of(meta)) {
    for (const auto& segment : multi->segments) out.push_back(segment_start_offset(segment));
  }
  return out;
}

Result<std::vector<SegmentKeyboardData>> recording_keyboard_data(const RecordingMeta& meta) {
  std::vector<SegmentKeyboardData> out;
  const auto* multi = segments_of(meta);
  if (multi == nullptr) return out;
  for (const auto& segment : multi->segments) {
    SegmentKeyboardData data;
    if (const auto file = RIX_TRY(segment.keyboard_file(meta))) {
      data.presses = RIX_TRY(KeyboardEvents::load_from_file(*file)).presses;
    }
    data.start_offset = segment_start_offset(segment);
    out.push_back(std::move(data));
  }
  return out;
}

std::vector<KeyboardTrackSegment> generate_timeline_keyboard_segments(std::span<const SegmentKeyboardData> data,
                                                                      const TimelineConfiguration& timeline,
                                                                      const KeyboardSettings& settings) {
  const auto windows = hold_windows(timeline);
  const auto in_front = effective_transitions(timeline);
  const double threshold = settings.grouping_threshold_ms;
  const double linger = static_cast<double>(settings.linger_duration) * 1000.0;

  std::vector<KeyboardTrackSegment> result;
  double offset = 0.0;  // timeline time at which the current clip starts
  for (std::size_t i = 0; i < timeline.segments.size(); ++i) {
    const auto& clip = timeline.segments[i];
    if (!clip_is_usable(clip)) continue;
    offset -= in_front[i] ? in_front[i]->duration : 0.0;
    const double next = (clip.end - clip.start) / clip.timescale + offset;
    if (clip.recording_segment < data.size() && std::isfinite(data[clip.recording_segment].start_offset)) {
      const auto& entry = data[clip.recording_segment];
      const auto presses = finite_presses_in_time_order(entry.presses);
      const auto in_clip = clip_presses(presses, clip, entry.start_offset, offset, windows);
      auto segs = group_key_events(in_clip, threshold, linger, settings.show_modifiers, settings.show_special_keys);
      const double clip_end = timeline_to_output_end(windows, next);
      for (auto& seg : segs) {
        seg.id = "kb-edit-" + std::to_string(i) + "-" + seg.id;
        seg.end = std::fmin(seg.end, clip_end);
        if (seg.end > seg.start) result.push_back(std::move(seg));
      }
    }
    offset = next;
  }
  std::stable_sort(result.begin(), result.end(), [](const KeyboardTrackSegment& a, const KeyboardTrackSegment& b) {
    return total_order_less(a.start, b.start);
  });
  return result;
}

Result<std::vector<KeyboardTrackSegment>> generate_project_keyboard_segments(const RecordingMeta& meta,
                                                                             const TimelineConfiguration& timeline,
                                                                             const KeyboardSettings& settings) {
  const auto data = RIX_TRY(recording_keyboard_data(meta));
  return generate_timeline_keyboard_segments(data, timeline, settings);
}

bool ripple_delete(KeyboardTrackSegment& segment, double from, double to, double shift) {
  const double a = from;
  const double b = to;
  const double d = shift;
  const double s = segment.start;
  const double e = segment.end;
  if (e <= a) return true;
  if (e <= b && a <= s) return false;

  const auto time_of = [s](const KeyPressDisplay& k) { return k.time_offset / 1000.0 + s; };
  const auto kept = [&](const KeyPressDisplay& k) { return time_of(k) < a || time_of(k) >= b; };
  const bool removes = !std::all_of(segment.keys.begin(), segment.keys.end(), kept);
  if (removes) {
    const auto chars = split_chars(segment.display_text);
    if (chars.size() != segment.keys.size()) return false;
    std::string text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (kept(segment.keys[i])) text += chars[i];
    }
    segment.display_text = std::move(text);
  }

  double start = s;
  double end = e;
  if (b <= s) {
    start = s - d;
    end = e - d;
  } else if (a <= s) {
    start = b - d;
    end = std::fmax(e - d, start);
  } else {
    end = e > b ? e - d : a;
  }

  std::vector<KeyPressDisplay> keys;
  keys.reserve(segment.keys.size());
  for (auto& k : segment.keys) {
    if (!kept(k)) continue;
    double x = time_of(k);
    if (x >= b) x -= d;
    const double offset = (x - start) * 1000.0;
    keys.push_back({std::move(k.key), offset <= 0.0 ? 0.0 : offset});
  }
  segment.keys = std::move(keys);
  segment.start = start;
  segment.end = end;
  return start < end && (!removes || !segment.keys.empty());
}

std::optional<std::pair<KeyboardTrackSegment, KeyboardTrackSegment>> split_at(const KeyboardTrackSegment& segment,
                                                                              double t) {
  if (!std::isfinite(t) || !(segment.start < t && t < segment.end)) return std::nullopt;
  KeyboardTrackSegment left = segment;
  KeyboardTrackSegment right = segment;
  left.end = t;
  right.start = t;
  if (segment.keys.empty()) return std::pair{std::move(left), std::move(right)};

  const auto chars = split_chars(segment.display_text);
  if (chars.size() != segment.keys.size()) return std::nullopt;
  left.display_text.clear();
  right.display_text.clear();
  left.keys.clear();
  right.keys.clear();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto& k = segment.keys[i];
    const double x = k.time_offset / 1000.0 + segment.start;
    if (x < t) {
      left.keys.push_back(k);
      left.display_text += chars[i];
    } else {
      right.keys.push_back({k.key, (x - t) * 1000.0});
      right.display_text += chars[i];
    }
  }
  if (left.keys.empty() || right.keys.empty()) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

}  // namespace rix::project
