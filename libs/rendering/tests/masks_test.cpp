#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rix/rendering/masks.h"

using namespace rix::rendering;
using rix::project::MaskKind;
using rix::project::MaskSegment;

namespace {

MaskSegment mask(double start, double end, MaskKind kind = MaskKind::Sensitive, std::uint32_t track = 0) {
  MaskSegment m;
  m.start = start;
  m.end = end;
  m.mask_type = kind;
  m.track = track;
  m.center = {0.5, 0.5};
  m.size = {0.2, 0.4};
  return m;
}

}  // namespace

TEST(MaskSegments, WindowAndOrder) {
  MaskSegment off = mask(0, 10);
  off.enabled = false;
  const std::vector<MaskSegment> segs{mask(0, 10, MaskKind::Sensitive, 3), off, mask(0, 1),
                                      mask(0, 10, MaskKind::Highlight, 1)};
  const auto at = prepare_mask_segments(1920, 1080, segs, 5.0);
  ASSERT_EQ(at.size(), 2U);
  EXPECT_EQ(at[0].track, 1U);
  EXPECT_EQ(at[1].track, 3U);
  // Both ends are inside.
  EXPECT_EQ(prepare_mask_segments(1920, 1080, segs, 0.0).size(), 3U);
  EXPECT_EQ(prepare_mask_segments(1920, 1080, segs, 1.0).size(), 3U);
  EXPECT_EQ(prepare_mask_segments(1920, 1080, segs, 10.5).size(), 0U);
}

TEST(MaskSegments, EffectAmounts) {
  struct Case {
    double pixelation;
    std::uint32_t height;
    MaskMode mode;
    float size;
  };
  for (const Case c : {Case{1012, 1080, MaskMode::Blur, 12}, Case{1000, 1080, MaskMode::Blur, 16},
                       Case{2, 1080, MaskMode::Pixelate, 4}, Case{500, 1080, MaskMode::Pixelate, 80},
                       Case{16, 2160, MaskMode::Pixelate, 32}, Case{std::nan(""), 1080, MaskMode::Pixelate, 16}}) {
    MaskSegment m = mask(0, 5);
    m.pixelation = c.pixelation;
    const auto at = prepare_mask_segments(1920, c.height, {m}, 1.0);
    ASSERT_EQ(at.size(), 1U);
    EXPECT_EQ(at[0].mode, c.mode) << c.pixelation;
    EXPECT_FLOAT_EQ(at[0].effect_size, c.size) << c.pixelation;
    EXPECT_EQ(at[0].opacity, 1.0F);
  }
}

TEST(MaskSegments, HighlightFadeFeatherAndClamps) {
  MaskSegment h = mask(0, 4, MaskKind::Highlight);
  h.fade_duration = 0.5;
  h.opacity = 1.0;
  h.feather = 3.0;
  h.darkness = 1.7;
  EXPECT_NEAR(prepare_mask_segments(100, 100, {h}, 0.25)[0].opacity, 0.5, 1e-6);
  EXPECT_NEAR(prepare_mask_segments(100, 100, {h}, 3.75)[0].opacity, 0.5, 1e-6);
  const PreparedMask mid = prepare_mask_segments(100, 100, {h}, 2.0)[0];
  EXPECT_EQ(mid.feather, 0.0001F);
  EXPECT_EQ(mid.darkness, 1.0F);
  EXPECT_EQ(mid.mode, MaskMode::Highlight);
  MaskSegment s = mask(0, 4);
  s.keyframes.size = {{0, 0, 5}};
  s.feather = 0.5;
  const PreparedMask sized = prepare_mask_segments(100, 100, {s}, 1.0)[0];
  EXPECT_FLOAT_EQ(sized.width, 0.01F);
  EXPECT_FLOAT_EQ(sized.height, 2.0F);
  EXPECT_FLOAT_EQ(sized.feather, 0.0025F);  // 0.01 * 0.5 * 0.5
  const MaskUniforms u = MaskUniforms::from(sized);
  EXPECT_EQ(u.output_size[1], 100.0F);
  EXPECT_EQ(u.mode, 0U);
}
