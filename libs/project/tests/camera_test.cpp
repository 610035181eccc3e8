#include <gtest/gtest.h>

#include "rix/project/camera.h"
#include "rix/project/camera_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(CameraSettings, EmptyObjectReadsAsTheDefaultCamera) {
  const auto c = read_ok<Camera>("{}");
  EXPECT_EQ(c, Camera{});
  EXPECT_EQ(read_ok<Camera>("[]"), Camera{});
  EXPECT_FALSE(c.hide);
  EXPECT_FALSE(c.mirror);
  EXPECT_EQ(c.position, (CameraPosition{CameraXPosition::Right, CameraYPosition::Bottom}));
  EXPECT_FALSE(c.manual_position);
  EXPECT_EQ(c.size, 30.0F);
  EXPECT_EQ(c.zoom_size, 60.0F);
  EXPECT_EQ(c.rounding, 100.0F);
  EXPECT_EQ(c.shadow, 62.5F);
  EXPECT_EQ(c.advanced_shadow, (ShadowConfiguration{33.9F, 44.2F, 10.5F}));
  EXPECT_EQ(c.shape, CameraShape::Square);
  EXPECT_EQ(c.rounding_type, CornerStyle::Squircle);
  EXPECT_EQ(c.scale_during_zoom, 0.7F);
  EXPECT_EQ(c.background_blur.mode, BackgroundBlurMode::Off);
}

TEST(CameraSettings, ReadsKeysOlderNamesAndNulls) {
  EXPECT_EQ(read_ok<Camera>(R"({"zoom_size": 45})").zoom_size, 45.0F);
  EXPECT_EQ(read_ok<Camera>(R"({"zoomSize": 80})").zoom_size, 80.0F);
  EXPECT_FALSE(read_ok<Camera>(R"({"zoomSize": null})").zoom_size);
  EXPECT_FALSE(read_ok<Camera>(R"({"advanced_shadow": null})").advanced_shadow);
  EXPECT_EQ(read_ok<Camera>(R"({"advanced_shadow": {"size": 1, "opacity": 2, "blur": 3}})").advanced_shadow,
            (ShadowConfiguration{1, 2, 3}));
  EXPECT_EQ(read_ok<Camera>(R"({"rounding_type": "rounded"})").rounding_type, CornerStyle::Rounded);
  EXPECT_EQ(read_ok<Camera>(R"({"manualPosition": {"x": 0.25, "y": 0.5}})").manual_position, (XY64{0.25, 0.5}));

  EXPECT_EQ(read_ok<Camera>(R"({"position": {"x": "left"}})").position,
            (CameraPosition{CameraXPosition::Left, CameraYPosition::Bottom}));
  EXPECT_EQ(read_ok<Camera>(R"({"position": {}})").position, CameraPosition{});
  EXPECT_EQ(read_ok<Camera>(R"({"position": ["center", {"top": null}]})").position,
            (CameraPosition{CameraXPosition::Center, CameraYPosition::Top}));
  EXPECT_EQ(read_ok<Camera>(R"({"backgroundBlur": {}})").background_blur.mode, BackgroundBlurMode::Off);
  EXPECT_EQ(read_ok<Camera>(R"({"backgroundBlur": {"mode": "remove"}, "shape": "source"})").background_blur.mode,
            BackgroundBlurMode::Remove);

  Camera hidden;
  hidden.hide = true;
  EXPECT_EQ(read_ok<Camera>("[true]"), hidden);
}

TEST(CameraSettings, ReadErrors) {
  const ErrorCase cases[] = {
      {R"({"zoomSize": 1, "zoom_size": 2})", "duplicate field `zoomSize` at line 1 column 27"},
      {R"({"rounding_type": "squircle", "roundingType": "rounded"})",
       "duplicate field `roundingType` at line 1 column 44"},
      {R"({"backgroundBlur": "off"})",
       "invalid type: string \"off\", expected struct BackgroundBlurConfig at line 1 column 24"},
      {R"({"size": "30"})", "invalid type: string \"30\", expected f32 at line 1 column 13"},
      {R"({"hide": 0})", "invalid type: integer `0`, expected a boolean at line 1 column 10"},
      {R"({"position": null})", "invalid type: null, expected struct CameraPosition at line 1 column 17"},
      {R"({"shape": null})", "expected value at line 1 column 11"},
      {R"({"shape": "Square"})", "unknown variant `Square`, expected `square` or `source` at line 1 column 18"},
      {R"({"position": {"y": "middle"}})", "unknown variant `middle`, expected `top` or `bottom` at line 1 column 27"},
      {R"({"manualPosition": {"x": 1}})", "missing field `y` at line 1 column 27"},
      {R"({"backgroundBlur": {"mode": "blur"}})",
       "unknown variant `blur`, expected one of `off`, `light`, `heavy`, `remove` at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Camera>(c.text), c.error) << c.text;
}

TEST(CameraSettings, WritesCamelCaseKeysInOrder) {
  EXPECT_EQ(written(Camera{}), R"({
  "hide": false,
  "mirror": false,
  "position": {
    "x": "right",
    "y": "bottom"
  },
  "manualPosition": null,
  "size": 30.0,
  "zoomSize": 60.0,
  "rounding": 100.0,
  "shadow": 62.5,
  "advancedShadow": {
    "size": 33.9,
    "opacity": 44.2,
    "blur": 10.5
  },
  "shape": "square",
  "roundingType": "squircle",
  "scaleDuringZoom": 0.7,
  "backgroundBlur": {
    "mode": "off"
  }
})");

  // A camera read with the older names is written with the current ones.
  const auto legacy = read_ok<Camera>(
      R"({"zoom_size": null, "advanced_shadow": null, "rounding_type": "rounded", "manualPosition": [0.5, 1],)"
      R"( "mirror": true, "position": {"x": "left", "y": "top"}, "backgroundBlur": {"mode": "heavy"}})");
  const std::string text = written(legacy);
  EXPECT_EQ(text.find("zoom_size"), std::string::npos);
  EXPECT_NE(text.find(R"(  "manualPosition": {
    "x": 0.5,
    "y": 1.0
  },
  "size": 30.0,
  "zoomSize": null,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("advancedShadow": null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("roundingType": "rounded",)"), std::string::npos);
  EXPECT_EQ(read_ok<Camera>(text), legacy);
}
