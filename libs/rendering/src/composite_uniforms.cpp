#include "rix/rendering/composite_uniforms.h"

#include <algorithm>
#include <cmath>

namespace rix::rendering {

ColorGradeUniformParams ColorGradeUniformParams::from_config(const project::ColorCorrection& g,
                                                             std::uint32_t frame_number, bool full_frame_vignette) {
  const float k = std::clamp(g.intensity, 0.0F, 1.0F);
  const auto sym = [k](float v) { return std::clamp(v, -1.0F, 1.0F) * k; };
  const auto unit = [k](float v) { return std::clamp(v, 0.0F, 1.0F) * k; };
  ColorGradeUniformParams p;
  const float a[4] = {std::clamp(g.exposure, -1.0F, 1.0F) * 1.5F * k, sym(g.contrast), sym(g.saturation),
                      sym(g.temperature)};
  const float b[4] = {sym(g.tint), unit(g.fade), sym(g.split_tone), unit(g.vignette)};
  const float grain = std::clamp(g.grain, 0.0F, 1.0F);
  bool active = std::fabs(grain) > 0.0001F;
  for (int i = 0; i < 4; ++i) {
    p.color_adjust_a[i] = a[i];
    p.color_adjust_b[i] = b[i];
    active = active || std::fabs(a[i]) > 0.0001F || std::fabs(b[i]) > 0.0001F;
  }
  p.grain_params[0] = grain;
  p.grain_params[1] = static_cast<float>(frame_number % 600);
  p.grain_params[2] = active ? 1.0F : 0.0F;
  p.grain_params[3] = full_frame_vignette ? 1.0F : 0.0F;
  return p;
}

void CompositeVideoFrameUniforms::set_grade(const ColorGradeUniformParams& g) {
  std::copy(std::begin(g.color_adjust_a), std::end(g.color_adjust_a), color_adjust_a);
  std::copy(std::begin(g.color_adjust_b), std::end(g.color_adjust_b), color_adjust_b);
  std::copy(std::begin(g.grain_params), std::end(g.grain_params), grain_params);
}

}  // namespace rix::rendering
