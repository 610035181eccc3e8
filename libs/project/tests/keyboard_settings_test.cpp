#include <gtest/gtest.h>

#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_settings_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(KeyboardSettings, MissingKeysTakeTheDefaultStyle) {
  const KeyboardSettings d;
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.font, "System Sans-Serif");
  EXPECT_EQ(d.size, 50u);
  EXPECT_EQ(d.color, "#FFFFFF");
  EXPECT_EQ(d.background_color, "#000000");
  EXPECT_EQ(d.background_opacity, 95u);
  EXPECT_EQ(d.position, "bottom-center");
  EXPECT_EQ(d.font_weight, 400u);
  EXPECT_EQ(d.fade_duration, 0.15F);
  EXPECT_EQ(d.linger_duration, 0.8F);
  EXPECT_EQ(d.grouping_threshold_ms, 500.0);
  EXPECT_TRUE(d.show_modifiers);
  EXPECT_TRUE(d.show_special_keys);
  EXPECT_FALSE(d.uppercase);

  EXPECT_EQ(read_ok<KeyboardSettings>("{}"), d);
  EXPECT_EQ(read_ok<KeyboardSettings>("[]"), d);
  EXPECT_EQ(read_ok<KeyboardSettings>("[false]"), d);
  EXPECT_EQ(read_ok<KeyboardSettings>(R"({"groupingThresholdMs": 300})").grouping_threshold_ms, 300.0);
  const auto shown = read_ok<KeyboardSettings>(R"({"enabled": true, "position": "top", "showModifiers": false})");
  EXPECT_TRUE(shown.enabled);
  EXPECT_EQ(shown.position, "top");
  EXPECT_FALSE(shown.show_modifiers);
  EXPECT_TRUE(shown.show_special_keys);
}

TEST(KeyboardSettings, ReadErrors) {
  const ErrorCase cases[] = {
      {R"({"size": 50.5})", "invalid type: floating point `50.5`, expected u32 at line 1 column 13"},
      {R"({"size": "50"})", "invalid type: string \"50\", expected u32 at line 1 column 13"},
      {R"({"backgroundOpacity": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"showModifiers": null})", "invalid type: null, expected a boolean at line 1 column 22"},
      {R"({"size": 1, "size": 2})", "duplicate field `size` at line 1 column 18"},
      {"[false, \"f\", 50, \"#FFFFFF\", \"#000000\", 95, \"bottom-center\", 400, 0.15, 0.8, 500, true, true, false, "
       "true]",
       "trailing characters at line 1 column 101"},
      {"true", "invalid type: boolean `true`, expected struct KeyboardSettings at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<KeyboardSettings>(c.text), c.error) << c.text;
}

TEST(KeyboardSettings, WritesEveryKeyInOrder) {
  EXPECT_EQ(written(KeyboardSettings{}), R"({
  "enabled": false,
  "font": "System Sans-Serif",
  "size": 50,
  "color": "#FFFFFF",
  "backgroundColor": "#000000",
  "backgroundOpacity": 95,
  "position": "bottom-center",
  "fontWeight": 400,
  "fadeDuration": 0.15,
  "lingerDuration": 0.8,
  "groupingThresholdMs": 500.0,
  "showModifiers": true,
  "showSpecialKeys": true,
  "uppercase": false
})");
  KeyboardSettings k;
  k.enabled = true;
  k.color = "#12AB34";
  k.grouping_threshold_ms = 250.5;
  k.show_special_keys = false;
  k.linger_duration = 1.25F;
  EXPECT_EQ(read_ok<KeyboardSettings>(written(k)), k);
}
