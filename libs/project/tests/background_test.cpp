#include <gtest/gtest.h>

#include <string>

#include "rix/project/background_json.h"
#include "settings_test_util.h"
#include "rix/test_support/result.h"

using namespace rix::project;

TEST(Background, DefaultRecord) {
  const BackgroundConfiguration b;
  EXPECT_EQ(b.source, BackgroundSource(ColorSource{{255, 255, 255}, 255}));
  EXPECT_EQ(b.rounding_type, CornerStyle::Squircle);
  EXPECT_EQ(b.shadow, 73.6f);
  EXPECT_EQ(static_cast<double>(b.shadow), 73.5999984741211);
  EXPECT_EQ(b.advanced_shadow, (ShadowConfiguration{14.4f, 68.1f, 3.8f}));
  EXPECT_FALSE(b.crop || b.display_position || b.border || b.frame || b.notch);

  for (const char* text : {"{}", "[]"}) {
    auto read = rix::json::from_str<BackgroundConfiguration>(text);
    ASSERT_OK(read);
    EXPECT_EQ(*read, b) << text;
  }
}

TEST(Background, SourcesRead) {
  struct Case {
    const char* text;
    BackgroundSource expected;
  } cases[] = {
      {R"({"type": "color", "value": [255, 0, 0]})", ColorSource{{255, 0, 0}, 255}},
      {R"({"alpha": 128, "value": [0, 0, 0], "type": "color"})", ColorSource{{0, 0, 0}, 128}},
      {R"(["color", [255, 255, 255]])", ColorSource{{255, 255, 255}, 255}},
      {R"({"type": "color", "value": [0, 0, 65535]})", ColorSource{{0, 0, 65535}, 255}},
      {R"({"type": "wallpaper"})", WallpaperSource{}},
      {R"({"type": "image", "path": null})", ImageSource{}},
      {R"({"type": "image", "path": "/tmp/sky.png"})", ImageSource{"/tmp/sky.png"}},
      {R"(["wallpaper", "macOS/Sonoma"])", WallpaperSource{"macOS/Sonoma"}},
      {R"({"type": "gradient", "from": [0, 0, 0], "to": [255, 255, 255]})",
       GradientSource{{0, 0, 0}, {255, 255, 255}, 90, {}, {}, {}, {}}},
      {R"({"type": "gradient", "from": [1, 2, 3], "to": [4, 5, 6], "angle": 45, "noise_intensity": 0.5,
           "noise_scale": 2, "animated": true, "animation_speed": null, "name": "newer key"})",
       GradientSource{{1, 2, 3}, {4, 5, 6}, 45, 0.5f, 2.0f, true, {}}},
      {R"({"type": "animatedGradient", "config": {}})", AnimatedGradientSource{}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::read_ok<BackgroundSource>(c.text), c.expected) << c.text;

  // The configuration of an animated gradient is normalised on reading.
  auto animated = settings_test::read_ok<BackgroundSource>(
      R"({"type": "animatedGradient", "config": {"colorStops": [{"color": [1, 1, 1], "position": 3}],
                            "direction": 500, "seed": 9}})");
  const auto& config = std::get<AnimatedGradientSource>(animated).config;
  EXPECT_EQ(config.color_stops, default_gradient_stops());
  EXPECT_EQ(config.direction, 360.0f);
  EXPECT_EQ(config.seed, 9u);
}

TEST(Background, SourceErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"type": "color"})", "missing field `value` at line 1 column 17"},
      {R"({"type": "Color", "value": [0, 0, 0]})",
       "unknown variant `Color`, expected one of `wallpaper`, `image`, `color`, `gradient`, `animatedGradient` at line "
       "1 column 37"},
      {R"({"value": [0, 0, 0]})", "missing field `type` at line 1 column 20"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type": "color", "type": "image"})", "duplicate field `type` at line 1 column 34"},
      {"5", "invalid type: integer `5`, expected internally tagged enum BackgroundSource at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum BackgroundSource at line 1 column 4"},
      {R"({"type": "gradient", "from": [0, 0, 0], "to": [255, 255, 255], "angle": 90.5})",
       "invalid type: floating point `90.5`, expected u16 at line 1 column 77"},
      {R"(["gradient", [0, 0, 0]])",
       "invalid length 1, expected struct variant BackgroundSource::Gradient with 7 elements at line 1 column 23"},
      {R"({"type": "gradient", "to": [0, 0, 0]})", "missing field `from` at line 1 column 37"},
      {R"({"type": "gradient", "from": [0, 0, 0]})", "missing field `to` at line 1 column 39"},
      {R"(["wallpaper"])",
       "invalid length 0, expected struct variant BackgroundSource::Wallpaper with 1 element at line 1 column 13"},
      {R"(["image"])",
       "invalid length 0, expected struct variant BackgroundSource::Image with 1 element at line 1 column 9"},
      {R"({"type": "animatedGradient"})", "missing field `config` at line 1 column 28"},
      {R"(["animatedGradient"])",
       "invalid length 0, expected struct variant BackgroundSource::AnimatedGradient with 1 element at line 1 column "
       "20"},
      {R"(["color"])",
       "invalid length 0, expected struct variant BackgroundSource::Color with 2 elements at line 1 column 9"},
      {R"({"type": "color", "value": [0, 0, 65536]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 41"},
      {R"({"type": "color", "value": [0, 0, 0], "alpha": 256})",
       "invalid value: integer `256`, expected u8 at line 1 column 51"},
      {R"({"type": "color", "value": [0, 0]})", "invalid length 2, expected an array of length 3 at line 1 column 34"},
      {R"({"type": "animatedGradient", "config": {"seed": -1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 52"},
      {R"({"type": "animatedGradient", "config": {"colorStops": [{"position": 50}]}})",
       "missing field `color` at line 1 column 74"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<BackgroundSource>(c.text), c.error) << c.text;
}

TEST(Background, ConfigurationReads) {
  auto b = rix::json::from_str<BackgroundConfiguration>(R"({
    "advancedShadow": null,
    "notch": {},
    "roundingType": {"rounded": null},
    "crop": {"position": {"x": 4, "y": 8}, "size": {"x": 640, "y": 360}},
    "displayPosition": {"x": -0.5, "y": 0.25},
    "padding": -3,
    "inset": 4294967295,
    "frame": null,
    "border": {"enabled": true}
  })");
  ASSERT_OK(b);
  EXPECT_FALSE(b->advanced_shadow);
  EXPECT_EQ(b->notch, NotchConfiguration{});
  EXPECT_EQ(b->rounding_type, CornerStyle::Rounded);
  EXPECT_EQ(b->crop, (Crop{{4, 8}, {640, 360}}));
  EXPECT_EQ(b->display_position, (XY64{-0.5, 0.25}));
  EXPECT_EQ(b->padding, -3.0);  // stored as read
  EXPECT_EQ(b->inset, 4294967295u);
  EXPECT_FALSE(b->frame);
  ASSERT_TRUE(b->border);
  EXPECT_TRUE(b->border->enabled);
  EXPECT_EQ(b->border->width, 5.0f);

  auto arr = rix::json::from_str<BackgroundConfiguration>(R"([{"type": "wallpaper"}, 2, 10])");
  ASSERT_OK(arr);
  EXPECT_EQ(arr->source, BackgroundSource(WallpaperSource{}));
  EXPECT_EQ(arr->blur, 2.0);
  EXPECT_EQ(arr->padding, 10.0);
  EXPECT_TRUE(arr->advanced_shadow);
}

TEST(Background, ConfigurationErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"crop": {"position": {"x": 0, "y": 0}}})", "missing field `size` at line 1 column 39"},
      {R"({"crop": {"size": {"x": 0, "y": 0}}})", "missing field `position` at line 1 column 35"},
      {R"({"roundingType": "square"})",
       "unknown variant `square`, expected `squircle` or `rounded` at line 1 column 25"},
      {R"({"roundingType": null})", "expected value at line 1 column 18"},
      {R"({"blur": null})", "invalid type: null, expected f64 at line 1 column 13"},
      {R"({"shadow": null})", "invalid type: null, expected f32 at line 1 column 15"},
      {R"({"inset": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"inset": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {R"({"crop": {"position": {"x": 0.5, "y": 0}, "size": {"x": 0, "y": 0}}})",
       "invalid type: floating point `0.5`, expected u32 at line 1 column 31"},
      {R"({"padding": 1, "padding": 2})", "duplicate field `padding` at line 1 column 24"},
      {R"({"notch": {"x": 1, "x": 2}})", "duplicate field `x` at line 1 column 22"},
      {R"({"source": null})",
       "invalid type: null, expected internally tagged enum BackgroundSource at line 1 column 15"},
      {R"({"frame": {"url": null}})", "invalid type: null, expected a string at line 1 column 22"},
      {"true", "invalid type: boolean `true`, expected struct BackgroundConfiguration at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<BackgroundConfiguration>(c.text), c.error) << c.text;
}

TEST(Background, DefaultWritesNullsForAbsentParts) {
  auto text = rix::json::to_string(BackgroundConfiguration{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "source": {
    "type": "color",
    "value": [
      255,
      255,
      255
    ],
    "alpha": 255
  },
  "blur": 0.0,
  "padding": 0.0,
  "rounding": 0.0,
  "roundingType": "squircle",
  "inset": 0,
  "crop": null,
  "displayPosition": null,
  "shadow": 73.6,
  "advancedShadow": {
    "size": 14.4,
    "opacity": 68.1,
    "blur": 3.8
  },
  "border": null,
  "frame": null,
  "notch": null
})");
}

TEST(Background, SourcesWriteTypeFirstAndReadBack) {
  struct Case {
    BackgroundSource source;
    const char* text;
  } cases[] = {
      {WallpaperSource{}, "{\n  \"type\": \"wallpaper\",\n  \"path\": null\n}"},
      {ImageSource{"a/b.png"}, "{\n  \"type\": \"image\",\n  \"path\": \"a/b.png\"\n}"},
      {GradientSource{{0, 0, 0}, {1, 2, 3}, 90, {}, {}, {}, {}},
       "{\n  \"type\": \"gradient\",\n  \"from\": [\n    0,\n    0,\n    0\n  ],\n  \"to\": [\n    1,\n    2,\n    3\n "
       " ],\n"
       "  \"angle\": 90,\n  \"noise_intensity\": null,\n  \"noise_scale\": null,\n  \"animated\": null,\n"
       "  \"animation_speed\": null\n}"},
  };
  for (const auto& c : cases) {
    auto text = rix::json::to_string(c.source);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(settings_test::read_ok<BackgroundSource>(*text), c.source);
  }
  const BackgroundSource animated = AnimatedGradientSource{AnimatedGradientConfig::from_seed(5)};
  auto text = rix::json::to_string(animated);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\n  \"type\": \"animatedGradient\",\n  \"config\": {\n    \"colorStops\": [", 0), 0u);
  EXPECT_EQ(settings_test::read_ok<BackgroundSource>(*text), animated);
}

TEST(Background, FullyPopulatedRoundTrip) {
  BackgroundConfiguration b;
  b.source = GradientSource{{10, 20, 30}, {40, 50, 60}, 270, 0.25f, 1.5f, false, 0.1f};
  b.blur = 12.5;
  b.padding = 0.00001;
  b.rounding = 1e16;
  b.rounding_type = CornerStyle::Rounded;
  b.inset = 7;
  b.crop = Crop{{1, 2}, {3, 4}};
  b.display_position = XY64{0.5, -1};
  b.shadow = 0.1f;
  b.advanced_shadow = std::nullopt;
  b.border = BorderConfiguration{true, 1, {9, 8, 7}, 50};
  b.frame = FrameConfiguration{FrameStyle::Browser, FrameTheme::Light, "", "Tab"};
  b.notch = NotchConfiguration{true, 0.5, std::nullopt, 30};
  auto text = rix::json::to_string(b);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "source": {
    "type": "gradient",
    "from": [
      10,
      20,
      30
    ],
    "to": [
      40,
      50,
      60
    ],
    "angle": 270,
    "noise_intensity": 0.25,
    "noise_scale": 1.5,
    "animated": false,
    "animation_speed": 0.1
  },
  "blur": 12.5,
  "padding": 0.00001,
  "rounding": 1e+16,
  "roundingType": "rounded",
  "inset": 7,
  "crop": {
    "position": {
      "x": 1,
      "y": 2
    },
    "size": {
      "x": 3,
      "y": 4
    }
  },
  "displayPosition": {
    "x": 0.5,
    "y": -1.0
  },
  "shadow": 0.1,
  "advancedShadow": null,
  "border": {
    "enabled": true,
    "width": 1.0,
    "color": [
      9,
      8,
      7
    ],
    "opacity": 50.0
  },
  "frame": {
    "style": "browser",
    "theme": "light",
    "url": "",
    "title": "Tab"
  },
  "notch": {
    "enabled": true,
    "x": 0.5,
    "width": null,
    "height": 30.0
  }
})");
  auto back = rix::json::from_str<BackgroundConfiguration>(*text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, b);
}

TEST(Background, GradientSourceKeys) {
  EXPECT_EQ(gradient_source_key("from"), 0u);
  EXPECT_EQ(gradient_source_key("noise_scale"), 4u);
  EXPECT_EQ(gradient_source_key("animation_speed"), 6u);
  EXPECT_EQ(gradient_source_key("noiseScale"), std::nullopt);
  EXPECT_EQ(gradient_source_key("type"), std::nullopt);
  EXPECT_EQ(gradient_source_key("From"), std::nullopt);
}
