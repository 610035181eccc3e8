#include <gtest/gtest.h>

#include <vector>

#include "rix/rendering/text_prep.h"

using namespace rix::rendering;
using rix::project::TextAnimation;
using rix::project::TextSegment;

namespace {

TextSegment text(double start, double end, std::uint32_t track = 0, std::string content = "Hello") {
  TextSegment s;
  s.start = start;
  s.end = end;
  s.track = track;
  s.content = std::move(content);
  s.animation_in = TextAnimation::None;
  s.animation_out = TextAnimation::None;
  return s;
}

}  // namespace

TEST(TextPrep, VisibilityAndOrder) {
  std::vector<TextSegment> segs{text(0, 5, 2, "a"), text(0, 5, 1, "b"), text(0, 5, 1, "c"), text(6, 7, 0, "d")};
  segs.push_back(text(0, 5, 0, "hidden"));
  TextSegment off = text(0, 5, 0, "off");
  off.enabled = false;
  segs.push_back(off);
  const auto at = prepare_texts(1920, 1080, segs, {4}, 5.0);
  ASSERT_EQ(at.size(), 3U);
  EXPECT_EQ(at[0].content, "b");
  EXPECT_EQ(at[1].content, "c");
  EXPECT_EQ(at[2].content, "a");
  EXPECT_EQ(prepare_texts(1920, 1080, segs, {}, 6.0).back().content, "d");  // start is inclusive
  EXPECT_TRUE(prepare_texts(1920, 1080, {}, {}, 1.0).empty());
}

TEST(TextPrep, SizesAndScale) {
  struct Case {
    std::uint32_t height;
    float font_size;
    float px;
  };
  for (const Case c : {Case{2160, 48, 96}, Case{2160, 2, 16}, Case{2160, 600, 960}, Case{0, 48, 48}}) {
    TextSegment s = text(0, 1);
    s.font_size = c.font_size;
    EXPECT_FLOAT_EQ(prepare_texts(1920, c.height, {s}, {}, 0.5)[0].font_size, c.px);
  }
  TextSegment s = text(0, 1);
  s.size = {0.005, 3};
  s.stroke_width = 100;
  const PreparedText t = prepare_texts(1920, 1080, {s}, {}, 0.5)[0];
  EXPECT_NEAR(t.rect_max[0] - t.rect_min[0], 19.2F, 1e-4F);
  EXPECT_FLOAT_EQ(t.rect_max[1] - t.rect_min[1], 2160.0F);
  ASSERT_TRUE(t.stroke);
  EXPECT_FLOAT_EQ(t.stroke->width, 40.0F);
  s.stroke_width = 0;
  s.stroke_color = "#ff0000";
  EXPECT_FALSE(prepare_texts(1920, 1080, {s}, {}, 0.5)[0].stroke);
}

TEST(TextPrep, HexColours) {
  const Rgba orange{1.0F, 128.0F / 255.0F, 0.0F, 1.0F};
  EXPECT_EQ(parse_hex_color("#ff8000"), orange);
  EXPECT_EQ(parse_hex_color("##FF8000"), orange);
  EXPECT_EQ(parse_hex_color("ff8000"), orange);
  for (const char* bad : {"#fff", "ff8000aa", "#gg0000", "", "#"}) EXPECT_FALSE(parse_hex_color(bad)) << bad;
  TextSegment s = text(0, 1);
  s.color = "#fff";
  s.background_color = "#gg0000";
  const PreparedText t = prepare_texts(100, 100, {s}, {}, 0.5)[0];
  EXPECT_EQ(t.color, (Rgba{1, 1, 1, 1}));
  EXPECT_FALSE(t.background_color);
}

TEST(TextPrep, TypewriterWipeAndUppercase) {
  TextSegment s = text(1, 9, 0, "abcdefghij");
  s.animation_in = TextAnimation::Typewriter;
  s.animation_in_duration = 2.0;
  EXPECT_TRUE(prepare_texts(100, 100, {s}, {}, 1.0).empty());
  EXPECT_EQ(prepare_texts(100, 100, {s}, {}, 1.05)[0].content, "a");
  EXPECT_EQ(prepare_texts(100, 100, {s}, {}, 2.0)[0].content, "abcde");
  s.animation_in = TextAnimation::Wipe;
  EXPECT_TRUE(prepare_texts(100, 100, {s}, {}, 1.0).empty());
  s.animation_in_duration = 0.0;
  EXPECT_EQ(prepare_texts(100, 100, {s}, {}, 1.0)[0].wipe, 1.0F);
  TextSegment up = text(0, 4, 0, "straße");
  up.uppercase = true;
  up.animation_in = TextAnimation::Typewriter;
  up.animation_in_duration = 1.0;
  EXPECT_EQ(prepare_texts(100, 100, {up}, {}, 4.0)[0].content, "STRASSE");
  // Half of the seven characters after upper-casing: ceil(3.5) = 4.
  EXPECT_EQ(prepare_texts(100, 100, {up}, {}, 0.5)[0].content, "STRA");
}

TEST(TextPrep, Animations) {
  const float h = 24.0F;
  struct Case {
    TextAnimation kind;
    float direction;
    float alpha, scale, offset_x, offset_y, wipe, tracking;
  };
  // At progress 0.5: e = 0.875, back = 1 - 2.70158/8 + 1.70158/4.
  const float e = 0.875F;
  const float back = 1.0F - 2.70158F / 8.0F + 1.70158F / 4.0F;
  const Case cases[] = {
      {TextAnimation::Fade, 1, e, 1, 0, 0, 1, 0},
      {TextAnimation::SlideUp, 1, e, 1, 0, h * (1 - e), 1, 0},
      {TextAnimation::SlideUp, -1, e, 1, 0, -h * (1 - e), 1, 0},
      {TextAnimation::SlideDown, 1, e, 1, 0, -h * (1 - e), 1, 0},
      {TextAnimation::SlideLeft, 1, e, 1, h * (1 - e), 0, 1, 0},
      {TextAnimation::SlideRight, 1, e, 1, -h * (1 - e), 0, 1, 0},
      {TextAnimation::Pop, 1, e, 0.8F + 0.2F * back, 0, 0, 1, 0},
      {TextAnimation::Zoom, 1, e, 1.35F - 0.35F * e, 0, 0, 1, 0},
      {TextAnimation::Bounce, 1, e, 1, 0, 1.25F * h * (1 - back), 1, 0},
      {TextAnimation::Wipe, 1, 1, 1, 0, 0, e, 0},
      {TextAnimation::Tracking, 1, e, 1, 0, 0, 1, (1 - e) * 0.35F},
  };
  for (const Case& c : cases) {
    const TextAnimationState s = evaluate_text_animation(c.kind, 0.5F, c.direction, h);
    EXPECT_FLOAT_EQ(s.alpha, c.alpha) << static_cast<int>(c.kind);
    EXPECT_FLOAT_EQ(s.scale, c.scale) << static_cast<int>(c.kind);
    EXPECT_FLOAT_EQ(s.offset[0], c.offset_x) << static_cast<int>(c.kind);
    EXPECT_FLOAT_EQ(s.offset[1], c.offset_y) << static_cast<int>(c.kind);
    EXPECT_FLOAT_EQ(s.wipe, c.wipe) << static_cast<int>(c.kind);
    EXPECT_FLOAT_EQ(s.tracking, c.tracking) << static_cast<int>(c.kind);
  }
  const TextAnimationState words = evaluate_text_animation(TextAnimation::Words, 0.3F, 1, h);
  EXPECT_EQ(words.letter_mode, LetterMode::Words);
  EXPECT_FLOAT_EQ(words.letter_progress, 0.3F);
  EXPECT_FLOAT_EQ(evaluate_text_animation(TextAnimation::Typewriter, 0.3F, 1, h).reveal, 0.3F);
  // Done or none: identity.
  EXPECT_EQ(evaluate_text_animation(TextAnimation::Fade, 1.0F, 1, h).alpha, 1.0F);
  EXPECT_EQ(evaluate_text_animation(TextAnimation::None, 0.2F, 1, h).alpha, 1.0F);
}
