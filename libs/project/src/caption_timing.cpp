#include "rix/project/caption_timing.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "rix/project/timeline_queries.h"
#include "rix/project/total_order.h"
#include "rix/project/unicode_text.h"

namespace rix::project {
namespace {

constexpr std::string_view kPieceMarker = "::edl";
constexpr float kMaxWordLength = 2.5F;

// Where a clip's source lies on the strung-together source axis and where it
// starts in timeline time.
struct ClipSource {
  double source_start = 0.0;
  double source_end = 0.0;
  double timeline_start = 0.0;
  double timescale = 1.0;

  double to_timeline(double s) const { return timeline_start + (s - source_start) / timescale; }
  double to_source(double t) const { return source_start + (t - timeline_start) * timescale; }
};

std::vector<ClipSource> clip_sources(const TimelineConfiguration& timeline, std::span<const double> durations) {
  std::vector<double> offsets(durations.size(), 0.0);
  for (std::size_t k = 1; k < durations.size(); ++k) offsets[k] = offsets[k - 1] + durations[k - 1];
  const auto starts = clip_timeline_starts(timeline);
  std::vector<ClipSource> out;
  out.reserve(timeline.segments.size());
  for (std::size_t i = 0; i < timeline.segments.size(); ++i) {
    const auto& clip = timeline.segments[i];
    const double offset = clip.recording_segment < offsets.size() ? offsets[clip.recording_segment] : 0.0;
    out.push_back({offset + clip.start, offset + clip.end, starts[i], clip.timescale});
  }
  return out;
}

// A source interval clipped to a clip and moved to output time; none when
// nothing of it lies in the clip. A NaN bound takes the clip's.
std::optional<std::pair<double, double>> map_into_clip(const ClipSource& clip, std::span<const HoldWindow> windows,
                                                       double start, double end) {
  const double from = std::fmax(clip.source_start, start);
  const double to = std::fmin(clip.source_end, end);
  if (!(from < to)) return std::nullopt;
  return std::pair{timeline_to_output(windows, clip.to_timeline(from)),
                   timeline_to_output_end(windows, clip.to_timeline(to))};
}

// A word joins the previous one without a space when it begins with closing
// punctuation.
bool attaches_to_previous(char32_t c) {
  switch (c) {
    case U'!':
    case U'%':
    case U'\'':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case U'\uFF01':
    case U'\uFF0C':
    case U'\uFF1A':
    case U'\uFF1B':
    case U'\uFF1F':
    case U'\u3001':
    case U'\u3002':
    case U'\u2019': return true;
    default: return false;
  }
}

std::string join_words(std::span<const CaptionWord> words) {
  std::string text;
  bool first = true;
  for (const auto& w : words) {
    const auto word = trim_unicode_white_space(w.text);
    if (word.empty()) continue;
    if (!first && !attaches_to_previous(first_char(word))) text += ' ';
    text += word;
    first = false;
  }
  return text;
}

struct Piece {
  std::string id;
  double start = 0.0;
  double end = 0.0;
  std::string text;
  std::vector<CaptionWord> words;
};

// The pieces of one normalised caption, one per clip that covers some of it.
std::vector<Piece> caption_pieces(const CaptionSegment& caption, std::span<const ClipSource> clips,
                                  std::span<const HoldWindow> windows) {
  std::vector<Piece> pieces;
  for (const auto& clip : clips) {
    if (caption.words.empty()) {
      if (auto span = map_into_clip(clip, windows, caption.start, caption.end)) {
        pieces.push_back({caption.id, span->first, span->second, caption.text, {}});
      }
      continue;
    }
    std::vector<CaptionWord> kept;
    for (const auto& word : caption.words) {
      if (auto span = map_into_clip(clip, windows, word.start, word.end)) {
        kept.push_back({word.text, static_cast<float>(span->first), static_cast<float>(span->second)});
      }
    }
    if (kept.empty()) continue;
    pieces.push_back({caption.id, kept.front().start, kept.back().end, join_words(kept), std::move(kept)});
  }
  if (pieces.size() > 1) {
    for (std::size_t n = 0; n < pieces.size(); ++n)
      pieces[n].id = caption.id + std::string(kPieceMarker) + std::to_string(n);
  }
  return pieces;
}

// Source time of an output time on the output axis of older captions: the
// last clip whose timeline range holds it wins; none outside every clip.
std::optional<float> output_to_source(std::span<const ClipSource> clips, std::span<const HoldWindow> windows,
                                      double u) {
  const double t = u - hold_time_before(windows, u);
  for (auto clip = clips.rbegin(); clip != clips.rend(); ++clip) {
    const double end = clip->timeline_start + (clip->source_end - clip->source_start) / clip->timescale;
    if (clip->timeline_start <= t && t <= end) return static_cast<float>(clip->to_source(t));
  }
  return std::nullopt;
}

std::vector<CaptionSegment> convert_output_timed(std::vector<CaptionSegment> captions,
                                                 std::span<const ClipSource> clips,
                                                 std::span<const HoldWindow> windows) {
  std::vector<CaptionSegment> out;
  for (auto& caption : captions) {
    const auto start = output_to_source(clips, windows, caption.start);
    const auto end = output_to_source(clips, windows, caption.end);
    if (!start || !end) continue;
    CaptionSegment converted{std::move(caption.id), *start, *end, std::move(caption.text), {}};
    for (auto& word : caption.words) {
      const auto ws = output_to_source(clips, windows, word.start);
      const auto we = output_to_source(clips, windows, word.end);
      if (ws && we) converted.words.push_back({std::move(word.text), *ws, *we});
    }
    out.push_back(std::move(converted));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CaptionSegment& a, const CaptionSegment& b) { return total_order_less(a.start, b.start); });
  return out;
}

void copy_overrides(const CaptionTrackSegment& from, CaptionTrackSegment& to) {
  to.fade_duration_override = from.fade_duration_override;
  to.linger_duration_override = from.linger_duration_override;
  to.position_override = from.position_override;
  to.color_override = from.color_override;
  to.background_color_override = from.background_color_override;
  to.font_size_override = from.font_size_override;
}

}  // namespace

std::string_view source_caption_id(std::string_view id) {
  const auto at = id.find(kPieceMarker);
  return at == std::string_view::npos ? id : id.substr(0, at);
}

CaptionSegment normalize_caption(CaptionSegment caption) {
  for (auto& word : caption.words) {
    const float cap = word.start + kMaxWordLength;
    if (std::isnan(word.end) || word.end > cap) word.end = cap;
  }
  if (!caption.words.empty()) caption.end = std::fmin(caption.end, caption.words.back().end);
  return caption;
}

std::vector<CaptionTrackSegment> derive_caption_track_segments(std::span<const CaptionSegment> captions,
                                                               const TimelineConfiguration& timeline,
                                                               std::span<const double> segment_durations) {
  // The first track segment of each source caption supplies its overrides.
  std::unordered_map<std::string_view, const CaptionTrackSegment*> overrides;
  for (const auto& seg : timeline.caption_segments) overrides.try_emplace(source_caption_id(seg.id), &seg);

  std::vector<Piece> pieces;
  if (segment_durations.empty() || timeline.segments.empty()) {
    for (const auto& c : captions) {
      auto n = normalize_caption(c);
      pieces.push_back({std::move(n.id), n.start, n.end, std::move(n.text), std::move(n.words)});
    }
  } else {
    const auto clips = clip_sources(timeline, segment_durations);
    const auto windows = hold_windows(timeline);
    for (const auto& c : captions) {
      for (auto& p : caption_pieces(normalize_caption(c), clips, windows)) pieces.push_back(std::move(p));
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return total_order_less(a.start, b.start); });

  std::vector<CaptionTrackSegment> out;
  out.reserve(pieces.size());
  for (auto& p : pieces) {
    CaptionTrackSegment seg;
    seg.id = std::move(p.id);
    seg.start = p.start;
    seg.end = p.end;
    seg.text = std::move(p.text);
    seg.words = std::move(p.words);
    if (auto it = overrides.find(source_caption_id(seg.id)); it != overrides.end()) copy_overrides(*it->second, seg);
    out.push_back(std::move(seg));
  }
  return out;
}

void synchronize_captions(std::optional<CaptionsData>& captions, std::optional<TimelineConfiguration>& timeline,
                          std::span<const double> segment_durations) {
  if (!captions || segment_durations.empty() || !timeline || timeline->segments.empty()) return;
  if (!captions->source_timed) {
    captions->segments = convert_output_timed(std::move(captions->segments), clip_sources(*timeline, segment_durations),
                                              hold_windows(*timeline));
    captions->source_timed = true;
  }
  timeline->caption_segments = derive_caption_track_segments(captions->segments, *timeline, segment_durations);
}

void synchronize_captions(ProjectConfiguration& project, std::span<const double> segment_durations) {
  synchronize_captions(project.captions, project.timeline, segment_durations);
}

}  // namespace rix::project
