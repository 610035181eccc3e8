#include "rix/project/keyboard_migration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "rix/project/keyboard_grouping.h"
#include "rix/project/timeline_queries.h"
#include "rix/project/total_order.h"
#include "rix/project/unicode_text.h"

namespace rix::project {
namespace {

constexpr std::string_view kNewFormPrefix = "kb-edit-";
constexpr double kTimeTolerance = 1e-6;
constexpr double kOffsetTolerance = 0.001;

bool is_new_form(const KeyboardTrackSegment& s) { return s.id.starts_with(kNewFormPrefix); }

bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

void sort_by_start(std::vector<KeyboardTrackSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const KeyboardTrackSegment& a, const KeyboardTrackSegment& b) {
    return total_order_less(a.start, b.start);
  });
}

// The clip index of a generated id "kb-edit-<index>-<group id>".
std::optional<std::uint64_t> clip_index_of(std::string_view id) {
  if (!id.starts_with(kNewFormPrefix)) return std::nullopt;
  id.remove_prefix(kNewFormPrefix.size());
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = id.substr(0, dash);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void copy_overrides(const KeyboardTrackSegment& from, KeyboardTrackSegment& to) {
  to.fade_duration_override = from.fade_duration_override;
  to.position_override = from.position_override;
  to.color_override = from.color_override;
  to.background_color_override = from.background_color_override;
  to.font_size_override = from.font_size_override;
  to.uppercase_override = from.uppercase_override;
}

double offset_of(std::span<const double> start_offsets, const TimelineSegment& clip) {
  return clip.recording_segment < start_offsets.size() ? start_offsets[clip.recording_segment] : 0.0;
}

// The track old versions made: the whole recording's presses grouped at once.
std::vector<KeyboardTrackSegment> legacy_track(std::span<const SegmentKeyboardData> data,
                                               const KeyboardSettings& settings) {
  std::vector<KeyPressEvent> presses;
  for (const auto& entry : data) presses.insert(presses.end(), entry.presses.begin(), entry.presses.end());
  std::stable_sort(presses.begin(), presses.end(), [](const KeyPressEvent& a, const KeyPressEvent& b) {
    return total_order_less(a.time_ms, b.time_ms);
  });
  return group_key_events(presses, settings);
}

// Whether an old track equals the legacy one with the gaps between the clips
// cut out: the timeline is plain cuts of one recording segment at speed 1.
bool matches_trimmed(std::vector<KeyboardTrackSegment> trimmed, std::size_t data_entries,
                     const TimelineConfiguration& timeline, std::span<const HoldWindow> windows) {
  const auto& clips = timeline.segments;
  if (data_entries != 1 || clips.empty() || !timeline.transitions.empty() || !windows.empty()) return false;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& c = clips[i];
    const bool plain = c.recording_segment == 0 && std::isfinite(c.timescale) &&
                       std::fabs(c.timescale - 1.0) <= kTimeTolerance && std::isfinite(c.start) && c.start >= 0.0 &&
                       std::isfinite(c.end) && c.end > c.start;
    if (!plain) return false;
    if (i + 1 < clips.size() && !(c.end <= clips[i + 1].start)) return false;
  }
  for (std::size_t k = clips.size(); k-- > 0;) {
    const double gap_start = k == 0 ? 0.0 : clips[k - 1].end;
    const double gap_end = clips[k].start;
    const double length = gap_end - gap_start;
    if (length > kTimeTolerance) ripple_delete_segment_times(trimmed, gap_start, gap_end, length);
  }
  return keyboard_segments_match(trimmed, timeline.keyboard_segments);
}

// The per-clip generation, with each new segment taking the overrides of the
// old segment its start maps back into.
std::vector<KeyboardTrackSegment> regenerate(std::span<const SegmentKeyboardData> data,
                                             std::span<const double> start_offsets, const KeyboardSettings& settings,
                                             const TimelineConfiguration& timeline,
                                             std::span<const KeyboardTrackSegment> legacy,
                                             std::span<const HoldWindow> windows) {
  auto fresh = generate_timeline_keyboard_segments(data, timeline, settings);
  const auto starts = clip_timeline_starts(timeline);
  const auto& current = timeline.keyboard_segments;
  for (auto& n : fresh) {
    const auto c = clip_index_of(n.id);
    if (!c || *c >= timeline.segments.size()) continue;
    const auto& clip = timeline.segments[*c];
    double held = 0.0;
    for (const auto& w : windows) held += std::clamp(n.start - w.start, 0.0, w.end - w.start);
    const double source =
        ((n.start - held) - starts[*c]) * clip.timescale + clip.start + offset_of(start_offsets, clip);
    const auto old = std::find_if(legacy.rbegin(), legacy.rend(), [source](const KeyboardTrackSegment& l) {
      return l.start <= source && source < l.end;
    });
    if (old == legacy.rend()) continue;
    const auto edited =
        std::find_if(current.begin(), current.end(), [&](const KeyboardTrackSegment& e) { return e.id == old->id; });
    if (edited == current.end()) continue;
    copy_overrides(*edited, n);
  }
  return fresh;
}

// The old track cut along the clips and moved to output time, piece by piece.
std::vector<KeyboardTrackSegment> move_onto_clips(std::span<const double> start_offsets,
                                                  const KeyboardSettings& settings,
                                                  const TimelineConfiguration& timeline,
                                                  std::span<const HoldWindow> windows) {
  std::vector<KeyboardTrackSegment> result;
  for (const auto& g : timeline.keyboard_segments) {
    if (is_new_form(g)) result.push_back(g);
  }
  const auto starts = clip_timeline_starts(timeline);
  for (std::size_t i = 0; i < timeline.segments.size(); ++i) {
    const auto& clip = timeline.segments[i];
    if (!std::isfinite(clip.timescale) || !(clip.timescale > 0.0)) continue;
    const double cs = clip.start + offset_of(start_offsets, clip);
    const double ce = clip.end + offset_of(start_offsets, clip);
    const auto to_timeline = [&](double event_time) { return (event_time - cs) / clip.timescale + starts[i]; };
    for (const auto& g : timeline.keyboard_segments) {
      if (is_new_form(g)) continue;
      const double os = std::fmax(g.start, cs);
      const double oe = std::fmin(g.end, ce);
      if (!std::isfinite(os) || !std::isfinite(oe) || !(os < oe)) continue;

      const auto time_of = [&g](const KeyPressDisplay& k) { return k.time_offset / 1000.0 + g.start; };
      const auto kept = [&](const KeyPressDisplay& k) { return os <= time_of(k) && time_of(k) < oe; };
      KeyboardTrackSegment p = g;
      p.id = "kb-edit-legacy-" + std::to_string(i) + "-" + g.id;
      p.start = timeline_to_output(windows, to_timeline(os));
      p.end = timeline_to_output_end(windows, to_timeline(oe));
      if (!std::all_of(g.keys.begin(), g.keys.end(), kept)) {
        const auto chars = split_chars(g.display_text);
        if (chars.size() != g.keys.size() || std::none_of(g.keys.begin(), g.keys.end(), kept)) continue;
        p.display_text.clear();
        for (std::size_t k = 0; k < chars.size(); ++k) {
          if (kept(g.keys[k])) p.display_text += chars[k];
        }
      }
      p.keys.clear();
      for (const auto& k : g.keys) {
        if (!kept(k)) continue;
        const double offset = (timeline_to_output(windows, to_timeline(time_of(k))) - p.start) * 1000.0;
        p.keys.push_back({k.key, offset > 0.0 ? offset : 0.0});
      }
      // A fade played at the clip's speed.
      p.fade_duration_override =
          g.fade_duration_override.value_or(settings.fade_duration) / static_cast<float>(clip.timescale);
      result.push_back(std::move(p));
    }
  }
  sort_by_start(result);
  return result;
}

}  // namespace

bool keyboard_segments_match(std::span<const KeyboardTrackSegment> a, std::span<const KeyboardTrackSegment> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.id != y.id || x.display_text != y.display_text || !within(x.start, y.start, kTimeTolerance) ||
        !within(x.end, y.end, kTimeTolerance) || x.keys.size() != y.keys.size()) {
      return false;
    }
    for (std::size_t k = 0; k < x.keys.size(); ++k) {
      if (x.keys[k].key != y.keys[k].key || !within(x.keys[k].time_offset, y.keys[k].time_offset, kOffsetTolerance)) {
        return false;
      }
    }
  }
  return true;
}

void ripple_delete_segment_times(std::vector<KeyboardTrackSegment>& segments, double from, double to, double shift) {
  const double a = from;
  const double b = to;
  const double d = shift;
  std::erase_if(segments, [&](KeyboardTrackSegment& seg) {
    const double s = seg.start;
    const double e = seg.end;
    if (e <= a) return false;
    if (s >= b) {
      seg.start = s - d;
      seg.end = e - d;
    } else if (a <= s && e <= b) {
      return true;
    } else if (a > s) {
      seg.end = e > b ? e - d : a;
    } else {
      seg.start = a;
      seg.end = std::fmax(e - d, a);
    }
    return false;
  });
}

void synchronize_legacy_keyboard(const std::optional<std::vector<SegmentKeyboardData>>& data,
                                 std::span<const double> start_offsets, const KeyboardSettings& settings,
                                 std::optional<TimelineConfiguration>& timeline) {
  if (!timeline) return;
  const auto& current = timeline->keyboard_segments;
  if (std::all_of(current.begin(), current.end(), is_new_form)) return;  // also when empty

  const auto windows = hold_windows(*timeline);
  const auto legacy = data ? legacy_track(*data, settings) : std::vector<KeyboardTrackSegment>{};
  if (data && (keyboard_segments_match(legacy, current) || matches_trimmed(legacy, data->size(), *timeline, windows))) {
    timeline->keyboard_segments = regenerate(*data, start_offsets, settings, *timeline, legacy, windows);
  } else {
    timeline->keyboard_segments = move_onto_clips(start_offsets, settings, *timeline, windows);
  }
}

void synchronize_legacy_keyboard(const RecordingMeta& meta, ProjectConfiguration& project) {
  if (!project.timeline) return;
  const auto& current = project.timeline->keyboard_segments;
  if (std::all_of(current.begin(), current.end(), is_new_form)) return;
  const KeyboardSettings settings = project.keyboard ? project.keyboard->settings : KeyboardSettings{};
  auto loaded = recording_keyboard_data(meta);
  std::optional<std::vector<SegmentKeyboardData>> data;
  if (loaded) data = std::move(*loaded);
  synchronize_legacy_keyboard(data, recording_start_offsets(meta), settings, project.timeline);
}

}  // namespace rix::project
