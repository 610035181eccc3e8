// The JSON readers and writers of the project's settings records: camera, cursor, audio, colour correction,
// hotkeys, overlay order and annotations.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/annotations_json.h"
#include "rix/project/audio_settings_json.h"
#include "rix/project/border_shadow_json.h"
#include "rix/project/camera_json.h"
#include "rix/project/color_correction_json.h"
#include "rix/project/cursor_settings_json.h"
#include "rix/project/geometry_json.h"
#include "rix/project/hotkeys_json.h"
#include "rix/project/overlay_tracks_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::CameraXPosition);
RIX_JSON_DEFINE_CODEC(project::CameraYPosition);
RIX_JSON_DEFINE_CODEC(project::CameraShape);
RIX_JSON_DEFINE_CODEC(project::BackgroundBlurMode);
RIX_JSON_DEFINE_CODEC(project::CameraPosition);
RIX_JSON_DEFINE_CODEC(project::BackgroundBlurConfig);
RIX_JSON_DEFINE_CODEC(project::Camera);
RIX_JSON_DEFINE_CODEC(project::CursorType);
RIX_JSON_DEFINE_CODEC(project::CursorAnimationStyle);
RIX_JSON_DEFINE_CODEC(project::ClickSpringConfig);
RIX_JSON_DEFINE_CODEC(project::CursorRippleConfig);
RIX_JSON_DEFINE_CODEC(project::CursorConfiguration);
RIX_JSON_DEFINE_CODEC(project::VoiceIsolation);
RIX_JSON_DEFINE_CODEC(project::StereoMode);
RIX_JSON_DEFINE_CODEC(project::AudioConfiguration);
RIX_JSON_DEFINE_CODEC(project::ColorCorrection);
RIX_JSON_DEFINE_CODEC(project::ColorCorrectionConfiguration);
RIX_JSON_DEFINE_CODEC(project::HotkeysConfiguration);
RIX_JSON_DEFINE_CODEC(project::OverlayTrackKind);
RIX_JSON_DEFINE_CODEC(project::OverlayTrack);
RIX_JSON_DEFINE_CODEC(project::AnnotationType);
RIX_JSON_DEFINE_CODEC(project::MaskType);
RIX_JSON_DEFINE_CODEC(project::Annotation);

}  // namespace rix::json
