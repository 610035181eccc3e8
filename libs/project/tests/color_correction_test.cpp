#include <gtest/gtest.h>

#include "rix/project/color_correction.h"
#include "rix/project/color_correction_json.h"
#include "rix/project/hotkeys.h"
#include "rix/project/hotkeys_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(ColorCorrection, DefaultIsNeutral) {
  const ColorCorrectionConfiguration neutral;
  for (const auto* grade : {&neutral.screen, &neutral.camera}) {
    EXPECT_EQ(grade->preset, "none");
    EXPECT_EQ(grade->intensity, 1.0F);
    for (float v : {grade->exposure, grade->contrast, grade->saturation, grade->temperature, grade->tint, grade->fade,
                    grade->split_tone, grade->vignette, grade->grain}) {
      EXPECT_EQ(v, 0.0F);
    }
  }
  EXPECT_TRUE(neutral.grade_cursor);
  EXPECT_EQ(read_ok<ColorCorrectionConfiguration>("{}"), neutral);
  EXPECT_EQ(read_ok<ColorCorrectionConfiguration>("[]"), neutral);
}

TEST(ColorCorrection, MissingKeysTakeTheNeutralValues) {
  const auto c = read_ok<ColorCorrectionConfiguration>(R"({"screen": {"exposure": 0.5}})");
  EXPECT_EQ(c.screen.exposure, 0.5F);
  EXPECT_EQ(c.screen.preset, "none");
  EXPECT_EQ(c.screen.intensity, 1.0F);
  EXPECT_EQ(c.camera, ColorCorrection{});
  EXPECT_TRUE(c.grade_cursor);
  // Any preset name is kept as written.
  EXPECT_EQ(read_ok<ColorCorrectionConfiguration>(R"({"camera": {"preset": "Teal & Orange ✨"}})").camera.preset,
            "Teal & Orange ✨");
  EXPECT_EQ(read_ok<ColorCorrectionConfiguration>(R"([{}, ["warm", 0.5]])").camera.intensity, 0.5F);

  const ErrorCase cases[] = {
      {R"({"screen": null})", "invalid type: null, expected struct ColorCorrection at line 1 column 15"},
      {R"({"camera": {"grain": true}})", "invalid type: boolean `true`, expected f32 at line 1 column 25"},
      {R"({"gradeCursor": false, "gradeCursor": true})", "duplicate field `gradeCursor` at line 1 column 36"},
  };
  for (const auto& e : cases) EXPECT_EQ(error_of<ColorCorrectionConfiguration>(e.text), e.error) << e.text;
}

TEST(ColorCorrection, WriteReadRoundTrip) {
  ColorCorrectionConfiguration c;
  c.screen.preset = "film";
  c.screen.split_tone = 0.25F;
  c.camera.intensity = 0.5F;
  c.grade_cursor = false;
  const std::string text = written(c);
  EXPECT_EQ(text, R"({
  "screen": {
    "preset": "film",
    "intensity": 1.0,
    "exposure": 0.0,
    "contrast": 0.0,
    "saturation": 0.0,
    "temperature": 0.0,
    "tint": 0.0,
    "fade": 0.0,
    "splitTone": 0.25,
    "vignette": 0.0,
    "grain": 0.0
  },
  "camera": {
    "preset": "none",
    "intensity": 0.5,
    "exposure": 0.0,
    "contrast": 0.0,
    "saturation": 0.0,
    "temperature": 0.0,
    "tint": 0.0,
    "fade": 0.0,
    "splitTone": 0.0,
    "vignette": 0.0,
    "grain": 0.0
  },
  "gradeCursor": false
})");
  EXPECT_EQ(read_ok<ColorCorrectionConfiguration>(text), c);
}

TEST(Hotkeys, ShowDefaultsToFalse) {
  EXPECT_FALSE(read_ok<HotkeysConfiguration>("{}").show);
  EXPECT_FALSE(read_ok<HotkeysConfiguration>("[]").show);
  EXPECT_TRUE(read_ok<HotkeysConfiguration>("[true]").show);
  EXPECT_EQ(error_of<HotkeysConfiguration>("[true, 1]"), "trailing characters at line 1 column 8");
  EXPECT_EQ(written(HotkeysConfiguration{true}), "{\n  \"show\": true\n}");
}
