#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>

#include "rix/project/animated_gradient_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using P = AnimatedGradientParameter;

namespace {

AnimatedGradientStop stop(std::uint16_t r, std::uint16_t g, std::uint16_t b, float position) {
  return {Rgb{r, g, b}, position};
}

}  // namespace

TEST(AnimatedGradient, DefaultConfiguration) {
  const AnimatedGradientConfig c;
  const std::vector<AnimatedGradientStop> expected = {stop(125, 220, 249, 0), stop(111, 155, 245, 25),
                                                      stop(107, 111, 232, 50), stop(154, 127, 245, 75),
                                                      stop(192, 166, 247, 100)};
  EXPECT_EQ(c.color_stops, expected);
  EXPECT_EQ(c.seed, 0u);
  EXPECT_EQ(c.normalized(), c);
  for (std::size_t i = 0; i < animated_gradient_parameter_count; ++i) {
    const auto p = static_cast<P>(i);
    EXPECT_EQ(c.*parameter_field(p), default_value(p)) << i;
    EXPECT_EQ(control(p).parameter, p);
  }
}

TEST(AnimatedGradient, SetClampsThenQuantises) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    P parameter;
    float value;
    float expected;
  } cases[] = {
      {P::Direction, 361.0f, 360.0f},
      {P::FlowScale, 0.87f, 9.0f * 0.1f},
      {P::FlowScale, inf, 0.8f},
      {P::FlowScale, nan, 0.8f},
      {P::Detail, 3.5f, 4.0f},
      {P::Exposure, -0.5f, -1.0f},
      {P::Ripples, 4.0f, 10.0f},
      {P::Exposure, -inf, 0.0f},
      {P::GrainSize, 0.44f, 5.0f * 0.1f},
      {P::Contrast, 1000.0f, 200.0f},
      {P::MotionSpeed, 12.5f, 13.0f},
      {P::Vibrance, -3.0f, 0.0f},
  };
  for (const auto& c : cases) {
    AnimatedGradientConfig config;
    set(c.parameter, config, c.value);
    EXPECT_EQ(config.*parameter_field(c.parameter), c.expected) << static_cast<int>(c.parameter) << " " << c.value;
  }
}

TEST(AnimatedGradient, NormalisesStops) {
  AnimatedGradientConfig none;
  none.color_stops.clear();
  EXPECT_EQ(none.normalized().color_stops, default_gradient_stops());
  AnimatedGradientConfig one;
  one.color_stops = {stop(1, 2, 3, 50)};
  EXPECT_EQ(one.normalized().color_stops, default_gradient_stops());

  AnimatedGradientConfig seven;
  seven.color_stops = {stop(1, 0, 0, 90), stop(2, 0, 0, 10), stop(3, 0, 0, 50), stop(4, 0, 0, 30),
                       stop(5, 0, 0, 70), stop(6, 0, 0, 0),  stop(7, 0, 0, 5)};
  EXPECT_EQ(seven.normalized().color_stops, (std::vector{stop(2, 0, 0, 10), stop(4, 0, 0, 30), stop(3, 0, 0, 50),
                                                         stop(5, 0, 0, 70), stop(1, 0, 0, 90)}));

  AnimatedGradientConfig ties;
  ties.color_stops = {stop(1, 0, 0, 80), stop(2, 0, 0, 20), stop(3, 0, 0, 20)};
  EXPECT_EQ(ties.normalized().color_stops, (std::vector{stop(2, 0, 0, 20), stop(3, 0, 0, 20), stop(1, 0, 0, 80)}));

  AnimatedGradientConfig wild;
  wild.color_stops = {stop(300, 255, 65535, -5), stop(0, 0, 0, 150), stop(9, 9, 9, std::nanf(""))};
  wild.seed = 77;
  const auto n = wild.normalized();
  EXPECT_EQ(n.color_stops, (std::vector{stop(255, 255, 255, 0), stop(9, 9, 9, 0), stop(0, 0, 0, 100)}));
  EXPECT_EQ(n.seed, 77u);
  EXPECT_EQ(wild.color_stops[0].color[0], 300);  // the input is unchanged
}

TEST(AnimatedGradient, FromSeedIsDeterministicAndNormalised) {
  std::set<std::size_t> counts;
  for (std::uint32_t seed : {0u, 1u, 2u, 3u, 42u, 137u, 65535u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    for (std::uint32_t k = 0; k < 200; ++k) {
      const std::uint32_t s = seed + k * 7919u;
      const auto a = AnimatedGradientConfig::from_seed(s);
      ASSERT_EQ(a, AnimatedGradientConfig::from_seed(s));
      ASSERT_EQ(a, a.normalized());
      ASSERT_EQ(a.seed, s);
      ASSERT_GE(a.color_stops.size(), 3u);
      ASSERT_LE(a.color_stops.size(), 5u);
      counts.insert(a.color_stops.size());
      EXPECT_EQ(a.color_stops.front().position, 0.0f) << s;
      EXPECT_EQ(a.color_stops.back().position, 100.0f) << s;
      // Parameters land inside the derivation's own ranges, not only the sliders'.
      EXPECT_GE(a.flow_strength, 40.0f);
      EXPECT_LE(a.flow_strength, 80.0f);
      EXPECT_GE(a.detail, 1.0f);
      EXPECT_LE(a.detail, 4.0f);
      EXPECT_GE(a.exposure, -4.0f);
      EXPECT_LE(a.exposure, 5.0f);
    }
  }
  EXPECT_EQ(counts, (std::set<std::size_t>{3, 4, 5}));
  EXPECT_NE(AnimatedGradientConfig::from_seed(1), AnimatedGradientConfig::from_seed(2));
}

// Reference values worked out apart, in single precision, for seeds of the
// three colour modes (seed 3: mode 0 with its dark first stop; 0: mode 1; 2024: mode 2).
TEST(AnimatedGradient, FromSeedReferenceValues) {
  struct Case {
    std::uint32_t seed;
    std::vector<AnimatedGradientStop> stops;
    float direction;
    float flow_strength;
  } cases[] = {
      {3, {stop(64, 9, 14, 0), stop(162, 199, 11, 52.0434189f), stop(116, 234, 170, 100)}, 315, 78},
      {0,
       {stop(134, 251, 164, 0), stop(169, 241, 145, 31.8015957f), stop(233, 243, 185, 49.2491035f),
        stop(249, 235, 179, 67.1281891f), stop(246, 217, 202, 100)},
       345,
       63},
      {2024,
       {stop(237, 35, 89, 0), stop(234, 122, 77, 30.3449631f), stop(231, 204, 71, 60.9947052f),
        stop(206, 238, 147, 100)},
       81,
       47},
  };
  for (const auto& c : cases) {
    const auto config = AnimatedGradientConfig::from_seed(c.seed);
    EXPECT_EQ(config.color_stops, c.stops) << c.seed;
    EXPECT_EQ(config.direction, c.direction) << c.seed;
    EXPECT_EQ(config.flow_strength, c.flow_strength) << c.seed;
  }
}

TEST(AnimatedGradient, Catalogue) {
  const auto catalog = animated_gradient_catalog();
  EXPECT_EQ(catalog.default_config, AnimatedGradientConfig{});
  ASSERT_EQ(catalog.presets.size(), 12u);
  ASSERT_EQ(catalog.controls.size(), 15u);
  for (std::size_t i = 0; i < catalog.presets.size(); ++i) {
    EXPECT_EQ(catalog.presets[i].id, "template-" + std::to_string(i));
    EXPECT_EQ(catalog.presets[i].config, catalog.presets[i].config.normalized());
    EXPECT_EQ(catalog.presets[i].config.seed, i * 137);
  }
  for (std::size_t i = 0; i < catalog.controls.size(); ++i) EXPECT_EQ(catalog.controls[i], control(static_cast<P>(i)));
  EXPECT_EQ(catalog.controls[6], (AnimatedGradientControl{"Highlights", "Lighting", 0, 100, 1, P::Light}));
  EXPECT_EQ(catalog.controls[10], (AnimatedGradientControl{"Grain Size", "Texture", 0.5f, 3, 0.1f, P::GrainSize}));

  const auto& candy = catalog.presets[1];
  EXPECT_EQ(candy.name, "Cool Candy");
  EXPECT_EQ(candy.config.color_stops, default_gradient_stops());
  EXPECT_EQ(candy.config.direction, 63.0f);  // 33 × 1 + 30
  EXPECT_EQ(candy.config.flow_scale, 9.0f * 0.1f);

  const auto& ember = catalog.presets[11];
  EXPECT_EQ(ember.name, "Ember Bloom");
  EXPECT_EQ(ember.config.color_stops.front(), stop(0x16, 0x08, 0x09, 0));
  EXPECT_EQ(ember.config.direction, 67.0f);  // (37 × 11 + 20) mod 360
  EXPECT_EQ(ember.config.flow_scale, 11.0f * 0.1f);
  EXPECT_EQ(ember.config.curvature, 80.0f);
  EXPECT_EQ(ember.config.contrast, 106.0f);
  EXPECT_EQ(ember.config.vibrance, 112.0f);
}

TEST(AnimatedGradient, SavePreset) {
  AnimatedGradientLibrary lib;
  AnimatedGradientConfig wild;
  wild.direction = 400;
  EXPECT_FALSE(lib.save_preset("   ", wild));
  EXPECT_FALSE(lib.save_preset("\u3000\t\u2003", wild));
  EXPECT_TRUE(lib.presets.empty());

  const auto first = lib.save_preset("  Dusk\u00a0", wild);
  const auto second = lib.save_preset("Dusk", AnimatedGradientConfig{});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(*first, uuid)) << *first;
  ASSERT_EQ(lib.presets.size(), 2u);
  EXPECT_EQ(lib.presets[0].id, *first);
  EXPECT_EQ(lib.presets[0].name, "Dusk");
  EXPECT_EQ(lib.presets[0].config.direction, 360.0f);  // normalised
  EXPECT_EQ(lib.presets[1].name, "Dusk");

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "é";  // 100 characters, 200 bytes
  ASSERT_TRUE(lib.save_preset(long_name, wild));
  EXPECT_EQ(lib.presets.back().name, long_name.substr(0, 160));

  while (lib.presets.size() < AnimatedGradientLibrary::max_presets) ASSERT_TRUE(lib.save_preset("p", wild));
  const auto full = lib;
  EXPECT_FALSE(lib.save_preset("one more", wild));
  EXPECT_EQ(lib, full);
}

TEST(AnimatedGradient, ReadsNormalised) {
  auto empty = rix::json::from_str<AnimatedGradientConfig>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AnimatedGradientConfig{});
  EXPECT_EQ(*rix::json::from_str<AnimatedGradientConfig>("[]"), AnimatedGradientConfig{});
  EXPECT_EQ(rix::json::from_str<AnimatedGradientConfig>(R"({"direction": 30})")->direction, 30.0f);
  EXPECT_EQ(rix::json::from_str<AnimatedGradientConfig>("[[], 400, 0.87]")->flow_scale, 9.0f * 0.1f);
  EXPECT_EQ(rix::json::from_str<AnimatedGradientConfig>(R"({"colorStops": [{"color": [1, 2, 3], "position": 5}]})")
                ->color_stops,
            default_gradient_stops());
  auto seven = rix::json::from_str<AnimatedGradientConfig>(
      R"({"colorStops": [[[7,0,0], 60], [[6,0,0], 50], [[5,0,0], 40], [[4,0,0], 30], [[3,0,0], 20], [[2,0,0], 10], [[1,0,0], 0]]})");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->color_stops, (std::vector{stop(3, 0, 0, 20), stop(4, 0, 0, 30), stop(5, 0, 0, 40), stop(6, 0, 0, 50),
                                             stop(7, 0, 0, 60)}));
  auto capped = rix::json::from_str<AnimatedGradientConfig>(
      R"({"colorStops": [{"color": [300, 0, 0], "position": 150}, {"color": [0, 0, 0], "position": 0}]})");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->color_stops, (std::vector{stop(0, 0, 0, 0), stop(255, 0, 0, 100)}));
}

TEST(AnimatedGradient, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"seed": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"colorStops": [{"position": 50}, {"position": 50}]})", "missing field `color` at line 1 column 32"},
      {R"({"colorStops": [{"color": [0, 0, 0]}]})", "missing field `position` at line 1 column 36"},
      {R"({"colorStops": [[[0, 0, 0]]]})",
       "invalid length 1, expected struct AnimatedGradientStop with 2 elements at line 1 column 27"},
      {R"({"direction": null})", "invalid type: null, expected f32 at line 1 column 18"},
      {R"("x")", "invalid type: string \"x\", expected struct AnimatedGradientConfig at line 1 column 3"},
      {R"({"colorStops": [1]})", "invalid type: integer `1`, expected struct AnimatedGradientStop at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<AnimatedGradientConfig>(c.text), c.error) << c.text;
}

TEST(AnimatedGradient, WritesKeysInOrderAndReadsBack) {
  auto config = AnimatedGradientConfig::from_seed(2024);
  auto text = rix::json::to_string(config);
  ASSERT_TRUE(text);
  std::size_t at = 0;
  for (const char* key :
       {"colorStops", "direction", "flowScale", "flowStrength", "curvature", "detail", "relief", "light", "shade",
        "ripples", "grainAmount", "grainSize", "exposure", "contrast", "vibrance", "motionSpeed", "seed"}) {
    const auto found = text->find(std::string("\n  \"") + key + "\": ", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(text->find("\"seed\": 2024\n}"), std::string::npos);
  EXPECT_EQ(*rix::json::from_str<AnimatedGradientConfig>(*text), config);

  AnimatedGradientLibrary lib;
  ASSERT_TRUE(lib.save_preset("Mine", config));
  lib.last_used = config;
  lib.selected = true;
  auto lib_text = rix::json::to_string(lib);
  ASSERT_TRUE(lib_text);
  EXPECT_EQ(*rix::json::from_str<AnimatedGradientLibrary>(*lib_text), lib);
  auto empty_lib = rix::json::from_str<AnimatedGradientLibrary>("{}");
  ASSERT_TRUE(empty_lib);
  EXPECT_EQ(*empty_lib, AnimatedGradientLibrary{});
}
