#include <gtest/gtest.h>

#include "rix/project/image_segment_json.h"
#include "rix/project/text_segment_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

namespace {

std::size_t key_count(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = text.find("\n  \""); i != std::string::npos; i = text.find("\n  \"", i + 1)) ++n;
  return n;
}

}  // namespace

TEST(TextSegmentJson, MissingKeysTakeTheirDefaults) {
  const auto t = read_ok<TextSegment>(R"({"start": 1, "end": 4})");
  EXPECT_EQ(t.start, 1.0);
  EXPECT_EQ(t.end, 4.0);
  EXPECT_EQ(t.track, 0u);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.content, "Text");
  EXPECT_EQ(t.center, (XY64{0.5, 0.5}));
  EXPECT_EQ(t.size, (XY64{0.35, 0.2}));
  EXPECT_EQ(t.font_family, "sans-serif");
  EXPECT_EQ(t.font_size, 48.0F);
  EXPECT_EQ(t.font_weight, 700.0F);
  EXPECT_FALSE(t.italic);
  EXPECT_EQ(t.color, "#ffffff");
  EXPECT_FALSE(t.background_color);
  EXPECT_EQ(t.background_style, TextBackgroundStyle::Box);
  EXPECT_FALSE(t.uppercase);
  EXPECT_EQ(t.stroke_width, 0.0F);
  EXPECT_EQ(t.stroke_color, "#000000");
  EXPECT_FALSE(t.gradient_color);
  EXPECT_EQ(t.glow, 0.0F);
  EXPECT_EQ(t.fade_duration, 0.15);
  EXPECT_EQ(t.align, TextAlign::Center);
  EXPECT_EQ(t.letter_spacing, 0.0F);
  EXPECT_EQ(t.line_height, 1.2F);
  EXPECT_EQ(t.opacity, 1.0F);
  EXPECT_EQ(t.shadow, 0.0F);
  EXPECT_EQ(t.animation_in, TextAnimation::Fade);
  EXPECT_EQ(t.animation_out, TextAnimation::Fade);
  EXPECT_EQ(t.animation_in_duration, 0.15);
  EXPECT_EQ(t.animation_out_duration, 0.15);
  EXPECT_EQ(t.layout, TextLayout::Overlay);
  EXPECT_EQ(t.layout_transition, 0.5);
  EXPECT_EQ(read_ok<TextSegment>("[1, 4]"), t);
  TextSegment made;
  made.start = 1;
  made.end = 4;
  EXPECT_EQ(made, t);
  // Written back: 29 keys, without the two absent colours.
  const std::string text = written(t);
  EXPECT_EQ(key_count(text), 29u);
  EXPECT_EQ(text.find("backgroundColor"), std::string::npos);
  EXPECT_EQ(text.find("gradientColor"), std::string::npos);
  EXPECT_EQ(read_ok<TextSegment>(text), t);
}

TEST(TextSegmentJson, Values) {
  const auto t = read_ok<TextSegment>(R"({"start": 0, "end": 1, "layout": {"splitLeft": null}, "fontWeight": 350,
      "fontSize": 2, "gradientColor": "#000000", "backgroundColor": null, "animationOut": "typewriter",
      "align": "right", "backgroundStyle": "pill", "color": "not a colour"})");
  EXPECT_EQ(t.layout, TextLayout::SplitLeft);
  EXPECT_EQ(t.font_weight, 350.0F);
  EXPECT_EQ(t.font_size, 2.0F);
  EXPECT_EQ(t.gradient_color, "#000000");
  EXPECT_FALSE(t.background_color);
  EXPECT_EQ(t.animation_out, TextAnimation::Typewriter);
  EXPECT_EQ(t.align, TextAlign::Right);
  EXPECT_EQ(t.background_style, TextBackgroundStyle::Pill);
  EXPECT_EQ(t.color, "not a colour");
  EXPECT_EQ(read_ok<TextSegment>(R"({"start": 0, "end": 1, "track": 4294967295})").track, 4294967295u);
}

TEST(TextSegmentJson, Errors) {
  const ErrorCase cases[] = {
      {R"({"end": 4})", "missing field `start` at line 1 column 10"},
      {R"({"start": 4})", "missing field `end` at line 1 column 12"},
      {"[1]", "invalid length 1, expected struct TextSegment with 31 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct TextSegment with 31 elements at line 1 column 2"},
      {R"({"start": 0, "end": 1, "animationIn": "slide"})",
       "unknown variant `slide`, expected one of `none`, `fade`, `slideUp`, `slideDown`, `slideLeft`, `slideRight`, "
       "`pop`, `zoom`, `bounce`, `wipe`, `words`, `letters`, `tracking`, `typewriter` at line 1 column 45"},
      {R"({"start": 0, "end": 1, "align": "justify"})",
       "unknown variant `justify`, expected one of `left`, `center`, `right` at line 1 column 41"},
      {R"({"start": 0, "end": 1, "align": null})", "expected value at line 1 column 33"},
      {R"({"start": 0, "end": 1, "color": null})", "invalid type: null, expected a string at line 1 column 36"},
      {R"({"start": 0, "end": 1, "track": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<TextSegment>(c.text), c.error) << c.text;
  // 32 values: one more than the keys.
  std::string arr = R"([0, 1, 0, true, "T", [0.5, 0.5], [0.35, 0.2], "f", 48, 700, false, "#fff", null, "box", false,
      0, "#000", null, 0, 0.15, "center", 0, 1.2, 1, 0, "fade", "fade", 0.15, 0.15, "overlay", 0.5])";
  EXPECT_EQ(read_ok<TextSegment>(arr).content, "T");
  arr.insert(arr.size() - 1, ", 1");
  EXPECT_TRUE(error_of<TextSegment>(arr).starts_with("trailing characters")) << error_of<TextSegment>(arr);
}

TEST(TextSegmentJson, WritesEveryKeyInOrder) {
  TextSegment t;
  t.start = 2;
  t.end = 3.5;
  t.track = 1;
  t.content = "Say \"hi\"";
  t.background_color = "#112233";
  t.gradient_color = "#445566";
  t.font_size = 0.1F;
  t.layout = TextLayout::Fullscreen;
  t.animation_in = TextAnimation::SlideUp;
  EXPECT_EQ(written(t), R"({
  "start": 2.0,
  "end": 3.5,
  "track": 1,
  "enabled": true,
  "content": "Say \"hi\"",
  "center": {
    "x": 0.5,
    "y": 0.5
  },
  "size": {
    "x": 0.35,
    "y": 0.2
  },
  "fontFamily": "sans-serif",
  "fontSize": 0.1,
  "fontWeight": 700.0,
  "italic": false,
  "color": "#ffffff",
  "backgroundColor": "#112233",
  "backgroundStyle": "box",
  "uppercase": false,
  "strokeWidth": 0.0,
  "strokeColor": "#000000",
  "gradientColor": "#445566",
  "glow": 0.0,
  "fadeDuration": 0.15,
  "align": "center",
  "letterSpacing": 0.0,
  "lineHeight": 1.2,
  "opacity": 1.0,
  "shadow": 0.0,
  "animationIn": "slideUp",
  "animationOut": "fade",
  "animationInDuration": 0.15,
  "animationOutDuration": 0.15,
  "layout": "fullscreen",
  "layoutTransition": 0.5
})");
  EXPECT_EQ(read_ok<TextSegment>(written(t)), t);
}

TEST(TextSegment, FullscreenCard) {
  TextSegment t;
  t.start = 1;
  t.end = 2;
  EXPECT_FALSE(t.is_fullscreen_card());
  t.layout = TextLayout::Fullscreen;
  EXPECT_TRUE(t.is_fullscreen_card());
  t.enabled = false;
  EXPECT_FALSE(t.is_fullscreen_card());
  t.enabled = true;
  t.end = 1;
  EXPECT_FALSE(t.is_fullscreen_card());
}

TEST(ImageSegmentJson, EveryKeyHasADefault) {
  const ImageSegment defaults;
  EXPECT_EQ(read_ok<ImageSegment>("{}"), defaults);
  EXPECT_EQ(read_ok<ImageSegment>("[]"), defaults);
  EXPECT_EQ(defaults.name, "Image");
  EXPECT_EQ(defaults.path, "");
  EXPECT_EQ(defaults.center, (XY64{0.5, 0.5}));
  EXPECT_EQ(defaults.size, (XY64{0.3, 0.3}));
  EXPECT_EQ(defaults.opacity, 1.0F);
  EXPECT_TRUE(defaults.enabled);
  EXPECT_TRUE(defaults.lock_aspect);
  EXPECT_FALSE(defaults.flip_x || defaults.flip_y);
  const auto i = read_ok<ImageSegment>(R"({"path": "cursor.png", "lockAspect": false})");
  ImageSegment expected;
  expected.path = "cursor.png";
  expected.lock_aspect = false;
  EXPECT_EQ(i, expected);
  EXPECT_EQ(read_ok<ImageSegment>(R"([1, 2, 3])").track, 3u);
  EXPECT_EQ(error_of<ImageSegment>(R"({"name": null})"), "invalid type: null, expected a string at line 1 column 13");
  EXPECT_EQ(error_of<ImageSegment>(R"({"track": -1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 12");
  EXPECT_EQ(error_of<ImageSegment>("[0, 0, 0, true, \"\", \"Image\", [0, 0], [1, 1], 1, 0, 0, false, false, true, 1]"),
            "trailing characters at line 1 column 75");
  EXPECT_EQ(error_of<ImageSegment>("5"), "invalid type: integer `5`, expected struct ImageSegment at line 1 column 1");
}

TEST(ImageSegmentJson, WritesEveryKeyInOrder) {
  ImageSegment i;
  i.start = 1;
  i.end = 2;
  i.track = 3;
  i.path = "/home/u/logo.png";
  i.name = "Logo";
  i.center = {0.1, 0.9};
  i.size = {0.2, 0.25};
  i.opacity = 0.5F;
  i.rotation = 90;
  i.rounding = 12;
  i.flip_x = true;
  i.lock_aspect = false;
  EXPECT_EQ(written(i), R"({
  "start": 1.0,
  "end": 2.0,
  "track": 3,
  "enabled": true,
  "path": "/home/u/logo.png",
  "name": "Logo",
  "center": {
    "x": 0.1,
    "y": 0.9
  },
  "size": {
    "x": 0.2,
    "y": 0.25
  },
  "opacity": 0.5,
  "rotation": 90.0,
  "rounding": 12.0,
  "flipX": true,
  "flipY": false,
  "lockAspect": false
})");
  EXPECT_EQ(read_ok<ImageSegment>(written(i)), i);
}
