// The JSON readers and writers of the text tracks: text segments, captions and their settings, keyboard tracks,
// their settings and the recorded key presses.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/caption_settings_json.h"
#include "rix/project/captions_json.h"
#include "rix/project/geometry_json.h"
#include "rix/project/keyboard_json.h"
#include "rix/project/keyboard_settings_json.h"
#include "rix/project/keyboard_track_json.h"
#include "rix/project/text_segment_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::TextAlign);
RIX_JSON_DEFINE_CODEC(project::TextBackgroundStyle);
RIX_JSON_DEFINE_CODEC(project::TextAnimation);
RIX_JSON_DEFINE_CODEC(project::TextLayout);
RIX_JSON_DEFINE_CODEC(project::TextSegment);
RIX_JSON_DEFINE_CODEC(project::CaptionSettings);
RIX_JSON_DEFINE_CODEC(project::CaptionWord);
RIX_JSON_DEFINE_CODEC(project::CaptionSegment);
RIX_JSON_DEFINE_CODEC(project::CaptionsData);
RIX_JSON_DEFINE_CODEC(project::CaptionTrackSegment);
RIX_JSON_DEFINE_CODEC(project::KeyboardSettings);
RIX_JSON_DEFINE_CODEC(project::KeyboardData);
RIX_JSON_DEFINE_CODEC(project::KeyPressDisplay);
RIX_JSON_DEFINE_CODEC(project::KeyboardTrackSegment);
RIX_JSON_DEFINE_CODEC(project::KeyPressEvent);
RIX_JSON_DEFINE_CODEC(project::KeyboardEvents);

}  // namespace rix::json
