#pragma once
// The mask segments in effect at an output time, one ready-to-upload record
// each in drawing order (by track, then list order), as the mask layer's
// shader reads them. How a segment looks at a time (keyframes, fades, effect
// amount) is the project model's MaskSegment::appearance_at.

#include <cstdint>
#include <vector>

#include "rix/project/mask_segment.h"

namespace rix::rendering {

enum class MaskMode : std::uint32_t { Pixelate = 0, Highlight = 1, Blur = 2 };

struct PreparedMask {
  std::uint32_t track = 0;
  float center_x = 0.0F, center_y = 0.0F;
  float width = 0.0F, height = 0.0F;
  float feather = 0.0F;  // frame fractions
  float opacity = 0.0F;
  float effect_size = 0.0F;  // output pixels
  float darkness = 0.0F;
  std::uint32_t output_width = 0, output_height = 0;
  MaskMode mode = MaskMode::Pixelate;
};

std::vector<PreparedMask> prepare_mask_segments(std::uint32_t output_width, std::uint32_t output_height,
                                                const std::vector<project::MaskSegment>& segments, double t);

// The mask shader's uniform block (std140).
struct alignas(16) MaskUniforms {
  float rect_center[2];
  float rect_size[2];
  float feather;
  float opacity;
  float effect_size;
  float darkness;
  std::uint32_t mode;
  std::uint32_t _pad0;
  float output_size[2];

  static MaskUniforms from(const PreparedMask& mask);
};
static_assert(sizeof(MaskUniforms) == 48);
static_assert(offsetof(MaskUniforms, rect_size) == 8);
static_assert(offsetof(MaskUniforms, feather) == 16);
static_assert(offsetof(MaskUniforms, darkness) == 28);
static_assert(offsetof(MaskUniforms, mode) == 32);
static_assert(offsetof(MaskUniforms, output_size) == 40);

}  // namespace rix::rendering
