#pragma once
// The uniform block of the composite-video-frame shader, shared by the
// display, camera, camera-only, device-frame and notch passes, laid out as
// std140 so the GPU layer uploads it byte for byte; and the colour grade
// that fills its last three vectors.

#include <cstddef>
#include <cstdint>

#include "rix/project/color_correction.h"

namespace rix::rendering {

struct ColorGradeUniformParams {
  float color_adjust_a[4] = {0, 0, 0, 0};  // exposure, contrast, saturation, temperature
  float color_adjust_b[4] = {0, 0, 0, 0};  // tint, fade, split tone, vignette
  float grain_params[4] = {0, 0, 0, 0};    // grain, seed, grade active, full-frame vignette

  // a = (exposure x 1.5, contrast, saturation, temperature) and b = (tint,
  // fade, split tone, vignette), each clamped to its range and times the
  // intensity; the grain seed is the frame number mod 600.
  static ColorGradeUniformParams from_config(const project::ColorCorrection& grade, std::uint32_t frame_number,
                                             bool full_frame_vignette);
};

struct alignas(16) CompositeVideoFrameUniforms {
  float crop_bounds[4] = {0, 0, 0, 0};
  float target_bounds[4] = {0, 0, 0, 0};
  float output_size[2] = {0, 0};
  float frame_size[2] = {0, 0};
  float motion_blur_vector[2] = {0, 0};
  float motion_blur_zoom_center[2] = {0.5F, 0.5F};
  float motion_blur_params[4] = {0, 0, 0, 0};
  float target_size[2] = {0, 0};
  float rounding_px = 0;
  float rounding_type = 0;
  float mirror_x = 0;
  float shadow = 0;
  float shadow_size = 0;
  float shadow_opacity = 0;
  float shadow_blur = 0;
  float opacity = 1;
  float border_enabled = 0;
  float border_width = 0;
  float preserve_source_alpha = 0;
  float _padding1a = 0;
  float _padding1b = 0;
  float _padding1c = 0;
  float border_color[4] = {0, 0, 0, 0};
  float corner_radii[4] = {1, 1, 1, 1};
  float color_adjust_a[4] = {0, 0, 0, 0};
  float color_adjust_b[4] = {0, 0, 0, 0};
  float grain_params[4] = {0, 0, 0, 0};

  void set_grade(const ColorGradeUniformParams& g);
};

static_assert(sizeof(CompositeVideoFrameUniforms) == 224);
static_assert(offsetof(CompositeVideoFrameUniforms, target_bounds) == 16);
static_assert(offsetof(CompositeVideoFrameUniforms, output_size) == 32);
static_assert(offsetof(CompositeVideoFrameUniforms, motion_blur_params) == 64);
static_assert(offsetof(CompositeVideoFrameUniforms, target_size) == 80);
static_assert(offsetof(CompositeVideoFrameUniforms, rounding_px) == 88);
static_assert(offsetof(CompositeVideoFrameUniforms, opacity) == 116);
static_assert(offsetof(CompositeVideoFrameUniforms, preserve_source_alpha) == 128);
static_assert(offsetof(CompositeVideoFrameUniforms, border_color) == 144);
static_assert(offsetof(CompositeVideoFrameUniforms, corner_radii) == 160);
static_assert(offsetof(CompositeVideoFrameUniforms, color_adjust_a) == 176);
static_assert(offsetof(CompositeVideoFrameUniforms, grain_params) == 208);

}  // namespace rix::rendering
