// The JSON readers and writers of the timeline's segment records: zoom, scene, 3D camera, masks, audio, images
// and style overrides.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/audio_segment_json.h"
#include "rix/project/background_json.h"
#include "rix/project/camera3d_json.h"
#include "rix/project/camera_json.h"
#include "rix/project/cursor_settings_json.h"
#include "rix/project/geometry_json.h"
#include "rix/project/image_segment_json.h"
#include "rix/project/mask_segment_json.h"
#include "rix/project/scene_json.h"
#include "rix/project/style_segment_json.h"
#include "rix/project/zoom_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::ZoomManual);
RIX_JSON_DEFINE_CODEC(project::ZoomMode);
RIX_JSON_DEFINE_CODEC(project::GlideDirection);
RIX_JSON_DEFINE_CODEC(project::ZoomSegment);
RIX_JSON_DEFINE_CODEC(project::ScreenMovementSpring);
RIX_JSON_DEFINE_CODEC(project::SceneMode);
RIX_JSON_DEFINE_CODEC(project::SplitLayout);
RIX_JSON_DEFINE_CODEC(project::SceneSegment);
RIX_JSON_DEFINE_CODEC(project::Camera3DProperties);
RIX_JSON_DEFINE_CODEC(project::Camera3DBlurMode);
RIX_JSON_DEFINE_CODEC(project::Camera3DBlur);
RIX_JSON_DEFINE_CODEC(project::Camera3DKeyframe);
RIX_JSON_DEFINE_CODEC(project::Camera3DTracks);
RIX_JSON_DEFINE_CODEC(project::Camera3DSegment);
RIX_JSON_DEFINE_CODEC(project::MaskKind);
RIX_JSON_DEFINE_CODEC(project::MaskVectorKeyframe);
RIX_JSON_DEFINE_CODEC(project::MaskScalarKeyframe);
RIX_JSON_DEFINE_CODEC(project::MaskKeyframes);
RIX_JSON_DEFINE_CODEC(project::MaskSegment);
RIX_JSON_DEFINE_CODEC(project::MaskEffectContract);
RIX_JSON_DEFINE_CODEC(project::AudioTrackSegment);
RIX_JSON_DEFINE_CODEC(project::ImageSegment);
RIX_JSON_DEFINE_CODEC(project::StyleOverrides);
RIX_JSON_DEFINE_CODEC(project::StyleSegment);

}  // namespace rix::json
