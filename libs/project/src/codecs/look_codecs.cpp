// The JSON readers and writers of the background and the frame around the recording: geometry, borders and shadows,
// frame chrome, gradients and the background record.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/geometry_json.h"
#include "rix/project/border_shadow_json.h"
#include "rix/project/frame_chrome_json.h"
#include "rix/project/animated_gradient_json.h"
#include "rix/project/background_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::Crop);
RIX_JSON_DEFINE_CODEC(project::CornerStyle);
RIX_JSON_DEFINE_CODEC(project::ShadowConfiguration);
RIX_JSON_DEFINE_CODEC(project::BorderConfiguration);
RIX_JSON_DEFINE_CODEC(project::FrameStyle);
RIX_JSON_DEFINE_CODEC(project::FrameTheme);
RIX_JSON_DEFINE_CODEC(project::FrameConfiguration);
RIX_JSON_DEFINE_CODEC(project::AnimatedGradientStop);
RIX_JSON_DEFINE_CODEC_VIA(project::AnimatedGradientConfig, NormalizedGradientCodec);
RIX_JSON_DEFINE_CODEC(project::AnimatedGradientPreset);
RIX_JSON_DEFINE_CODEC(project::AnimatedGradientLibrary);
RIX_JSON_DEFINE_CODEC(project::WallpaperSource);
RIX_JSON_DEFINE_CODEC(project::ImageSource);
RIX_JSON_DEFINE_CODEC(project::ColorSource);
RIX_JSON_DEFINE_CODEC(project::GradientSource);
RIX_JSON_DEFINE_CODEC(project::AnimatedGradientSource);
RIX_JSON_DEFINE_CODEC(project::BackgroundSource);
RIX_JSON_DEFINE_CODEC(project::NotchConfiguration);
RIX_JSON_DEFINE_CODEC(project::BackgroundConfiguration);

}  // namespace rix::json
