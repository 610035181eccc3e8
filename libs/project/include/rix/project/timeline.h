#pragma once
// The timeline of a project: the clips in play order, the transitions at clip
// boundaries and the timed effects laid over the result, one list per kind;
// and the per-recording-segment clip settings with their sync offsets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rix/project/audio_segment.h"
#include "rix/project/camera3d.h"
#include "rix/project/captions.h"
#include "rix/project/image_segment.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/mask_segment.h"
#include "rix/project/scene.h"
#include "rix/project/style_segment.h"
#include "rix/project/text_segment.h"
#include "rix/project/zoom.h"

namespace rix::project {

// What a clip's audio does when its speed is not 1.
enum class ClipSpeedAudioMode { Mute, MaintainPitch, MatchSpeed };

// One clip: source seconds [start, end) of a recording segment, played at
// `timescale` source seconds per output second.
struct TimelineSegment {
  std::uint32_t recording_segment = 0;
  double timescale = 1.0;
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> name;
  std::optional<ClipSpeedAudioMode> speed_audio_mode;
  std::optional<double> volume;
  std::optional<bool> hide_cursor;  // only true hides the cursor

  bool operator==(const TimelineSegment&) const = default;
};

enum class ClipTransitionType { CrossFade, FadeThroughBlack };

// A requested transition at the boundary in front of clip `segment_index`
// (between clips segment_index - 1 and segment_index). The length in effect is
// bounded where it is used; the stored one is kept as requested.
struct ClipTransition {
  std::uint32_t segment_index = 0;
  ClipTransitionType type = ClipTransitionType::CrossFade;
  double duration = 0.0;  // output seconds

  bool operator==(const ClipTransition&) const = default;
};

// Orders transitions by ascending segment index, one per index; of several
// for one index the last in the list wins. Reading a timeline applies it; the
// queries give an unordered list the same meaning, so an edit may append.
std::vector<ClipTransition> normalize_transitions(std::vector<ClipTransition> transitions);

// Sync offsets, in seconds, of a recording segment's other sources against
// its screen recording.
struct ClipOffsets {
  float camera = 0.0F;
  float mic = 0.0F;
  float system_audio = 0.0F;

  bool operator==(const ClipOffsets&) const = default;
};

// The clip settings of one recording segment.
struct ClipConfiguration {
  std::uint32_t index = 0;
  ClipOffsets offsets;
  bool offsets_auto_calculated = false;

  bool operator==(const ClipConfiguration&) const = default;
};

struct TimelineConfiguration {
  std::vector<TimelineSegment> segments;
  std::vector<ClipTransition> transitions;  // any order; the last entry of a boundary counts
  std::vector<ZoomSegment> zoom_segments;
  std::vector<SceneSegment> scene_segments;
  std::vector<MaskSegment> mask_segments;
  std::vector<TextSegment> text_segments;
  std::vector<CaptionTrackSegment> caption_segments;
  std::vector<KeyboardTrackSegment> keyboard_segments;
  std::vector<AudioTrackSegment> audio_segments;
  std::vector<StyleSegment> style_segments;
  std::vector<ImageSegment> image_segments;
  std::vector<Camera3DSegment> camera3d_segments;

  bool operator==(const TimelineConfiguration&) const = default;
};

}  // namespace rix::project
