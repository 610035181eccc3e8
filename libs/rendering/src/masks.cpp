#include "rix/rendering/masks.h"

#include <algorithm>

namespace rix::rendering {

std::vector<PreparedMask> prepare_mask_segments(std::uint32_t output_width, std::uint32_t output_height,
                                                const std::vector<project::MaskSegment>& segments, double t) {
  std::vector<const project::MaskSegment*> order;
  for (const auto& s : segments) {
    if (s.enabled) order.push_back(&s);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->track < b->track; });
  std::vector<PreparedMask> out;
  for (const project::MaskSegment* s : order) {
    const auto look = s->appearance_at(t);
    if (!look) continue;
    PreparedMask m;
    m.track = s->track;
    m.center_x = static_cast<float>(look->center.x);
    m.center_y = static_cast<float>(look->center.y);
    m.width = static_cast<float>(look->size.x);
    m.height = static_cast<float>(look->size.y);
    m.darkness = static_cast<float>(std::clamp(s->darkness, 0.0, 1.0));
    m.output_width = output_width;
    m.output_height = output_height;
    if (look->kind == project::MaskKind::Highlight) {
      m.mode = MaskMode::Highlight;
      m.opacity = static_cast<float>(look->strength);
      m.effect_size = 0.0F;
      m.feather = 0.0001F;
    } else {
      m.mode = look->effect == project::MaskEffect::Blur ? MaskMode::Blur : MaskMode::Pixelate;
      m.opacity = 1.0F;
      m.effect_size = static_cast<float>(look->amount * output_height / 1080.0);
      m.feather = static_cast<float>(look->edge_softness);
    }
    out.push_back(m);
  }
  return out;
}

MaskUniforms MaskUniforms::from(const PreparedMask& m) {
  return MaskUniforms{{m.center_x, m.center_y},
                      {m.width, m.height},
                      m.feather,
                      m.opacity,
                      m.effect_size,
                      m.darkness,
                      static_cast<std::uint32_t>(m.mode),
                      0,
                      {static_cast<float>(m.output_width), static_cast<float>(m.output_height)}};
}

}  // namespace rix::rendering
