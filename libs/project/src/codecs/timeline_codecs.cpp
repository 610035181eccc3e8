// The JSON readers and writers of the timeline, its clips and transitions, and the project record itself.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/annotations_json.h"
#include "rix/project/audio_segment_json.h"
#include "rix/project/audio_settings_json.h"
#include "rix/project/background_json.h"
#include "rix/project/camera3d_json.h"
#include "rix/project/camera_json.h"
#include "rix/project/captions_json.h"
#include "rix/project/color_correction_json.h"
#include "rix/project/configuration_json.h"
#include "rix/project/cursor_settings_json.h"
#include "rix/project/hotkeys_json.h"
#include "rix/project/image_segment_json.h"
#include "rix/project/keyboard_track_json.h"
#include "rix/project/mask_segment_json.h"
#include "rix/project/overlay_tracks_json.h"
#include "rix/project/scene_json.h"
#include "rix/project/style_segment_json.h"
#include "rix/project/text_segment_json.h"
#include "rix/project/timeline_json.h"
#include "rix/project/zoom_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::ClipSpeedAudioMode);
RIX_JSON_DEFINE_CODEC(project::ClipTransitionType);
RIX_JSON_DEFINE_CODEC(project::TimelineSegment);
RIX_JSON_DEFINE_CODEC(project::ClipTransition);
RIX_JSON_DEFINE_CODEC(project::ClipOffsets);
RIX_JSON_DEFINE_CODEC(project::ClipConfiguration);
RIX_JSON_DEFINE_CODEC(project::TimelineConfiguration);
RIX_JSON_DEFINE_CODEC(project::AspectRatio);
RIX_JSON_DEFINE_CODEC(project::ProjectConfiguration);

}  // namespace rix::json
namespace rix::project {

json::Read<std::vector<ClipTransition>> TransitionsJson::read(json::Source& s) {
  return normalize_transitions(RIX_TRY(json::read_value<std::vector<ClipTransition>>(s)));
}

void TransitionsJson::write(json::Writer& w, const std::vector<ClipTransition>& v) { json::write_value(w, v); }

}  // namespace rix::project
