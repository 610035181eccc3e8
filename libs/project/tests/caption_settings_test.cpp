#include <gtest/gtest.h>

#include "rix/project/caption_settings.h"
#include "rix/project/caption_settings_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(CaptionSettings, DefaultStyle) {
  const CaptionSettings d;
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.font, "System Sans-Serif");
  EXPECT_EQ(d.size, 24u);
  EXPECT_EQ(d.color, "#FFFFFF");
  EXPECT_EQ(d.background_color, "#000000");
  EXPECT_EQ(d.background_opacity, 90u);
  EXPECT_EQ(d.position, "bottom-center");
  EXPECT_EQ(d.font_weight, 700u);
  EXPECT_EQ(d.outline_color, "#000000");
  EXPECT_EQ(d.highlight_color, "#FFFFFF");
  EXPECT_EQ(d.fade_duration, 0.15F);
  EXPECT_EQ(d.linger_duration, 0.4F);
  EXPECT_EQ(d.word_transition_duration, 0.25F);
  EXPECT_FALSE(d.manual_position);
  EXPECT_EQ(d.preset, "classic");
  EXPECT_EQ(d.animation, "bounce");
  EXPECT_EQ(d.highlight_style, "color");
  EXPECT_FALSE(d.italic || d.outline || d.export_with_subtitles || d.active_word_highlight || d.uppercase);
}

TEST(CaptionSettings, MissingKeysTakeTheDefaultStyle) {
  struct Case {
    const char* text;
    CaptionSettings expected;
  };
  CaptionSettings enabled;
  enabled.enabled = true;
  CaptionSettings serif = enabled;
  serif.font = "System Serif";
  CaptionSettings faded;
  faded.fade_duration = 1.0F;
  CaptionSettings placed;
  placed.manual_position = XY32{0.25F, 0.75F};
  CaptionSettings free_names;
  free_names.position = "manual";
  free_names.preset = "my preset";
  const Case cases[] = {
      {"{}", CaptionSettings{}},
      {"[]", CaptionSettings{}},
      {R"({"enabled": true})", enabled},
      {R"([true, "System Serif"])", serif},
      {R"({"fadeDuration": 1})", faded},
      {R"({"manualPosition": null})", CaptionSettings{}},
      {R"({"manualPosition": {"y": 0.75, "x": 0.25}})", placed},
      {R"({"manualPosition": [0.25, 0.75]})", placed},
      {R"({"position": "manual", "preset": "my preset"})", free_names},
      {R"({"unknown": {"nested": [1, 2]}})", CaptionSettings{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok<CaptionSettings>(c.text), c.expected) << c.text;
}

TEST(CaptionSettings, ReadErrors) {
  const ErrorCase cases[] = {
      {R"(["System Serif"])", "invalid type: string \"System Serif\", expected a boolean at line 1 column 15"},
      {R"({"size": 24.0})", "invalid type: floating point `24.0`, expected u32 at line 1 column 13"},
      {R"({"fontWeight": 700.5})", "invalid type: floating point `700.5`, expected u32 at line 1 column 20"},
      {R"({"font": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"manualPosition": {"x": 0.5}})", "missing field `y` at line 1 column 29"},
      {R"({"color": "#FFFFFF", "color": "#000000"})", "duplicate field `color` at line 1 column 28"},
      {"5", "invalid type: integer `5`, expected struct CaptionSettings at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<CaptionSettings>(c.text), c.error) << c.text;
  // All 22 values read; a 23rd has no key.
  const std::string all = R"([false, "System Sans-Serif", 24, "#FFFFFF", "#000000", 90, "bottom-center", false, 700, )"
                          R"(false, "#000000", false, "#FFFFFF", 0.15, 0.4, 0.25, false, null, "classic", "bounce", )"
                          R"("color", false)";
  EXPECT_EQ(read_ok<CaptionSettings>(all + "]"), CaptionSettings{});
  EXPECT_EQ(error_of<CaptionSettings>(all + ", 1]"), "trailing characters at line 1 column 192");
}

TEST(CaptionSettings, WritesEveryKeyInOrder) {
  EXPECT_EQ(written(CaptionSettings{}), R"({
  "enabled": false,
  "font": "System Sans-Serif",
  "size": 24,
  "color": "#FFFFFF",
  "backgroundColor": "#000000",
  "backgroundOpacity": 90,
  "position": "bottom-center",
  "italic": false,
  "fontWeight": 700,
  "outline": false,
  "outlineColor": "#000000",
  "exportWithSubtitles": false,
  "highlightColor": "#FFFFFF",
  "fadeDuration": 0.15,
  "lingerDuration": 0.4,
  "wordTransitionDuration": 0.25,
  "activeWordHighlight": false,
  "manualPosition": null,
  "preset": "classic",
  "animation": "bounce",
  "highlightStyle": "color",
  "uppercase": false
})");
  CaptionSettings full;
  full.enabled = true;
  full.font = "Inter \"Display\"";
  full.size = 40;
  full.manual_position = XY32{0.1F, 0.9F};
  full.highlight_style = "pill";
  full.uppercase = true;
  const std::string text = written(full);
  EXPECT_NE(text.find(R"(  "font": "Inter \"Display\"",)"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"manualPosition\": {\n    \"x\": 0.1,\n    \"y\": 0.9\n  },\n  \"preset\""),
            std::string::npos)
      << text;
  EXPECT_EQ(read_ok<CaptionSettings>(text), full);
}
