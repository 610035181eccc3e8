#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "rix/project/mask_segment_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

namespace {

constexpr std::string_view kMinimal =
    R"({"start": 2, "end": 5, "maskType": "sensitive", "center": {"x": 0.5, "y": 0.5}, "size": {"x": 0.2, "y": 0.1}})";

MaskSegment highlight(double start, double end, double fade) {
  MaskSegment m;
  m.start = start;
  m.end = end;
  m.mask_type = MaskKind::Highlight;
  m.center = {0.5, 0.5};
  m.size = {0.2, 0.2};
  m.darkness = 0.5;
  m.fade_duration = fade;
  return m;
}

}  // namespace

TEST(MaskSegmentJson, MissingKeysTakeTheirDefaults) {
  const auto m = read_ok<MaskSegment>(kMinimal);
  EXPECT_EQ(m.start, 2.0);
  EXPECT_EQ(m.end, 5.0);
  EXPECT_EQ(m.track, 0u);
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.mask_type, MaskKind::Sensitive);
  EXPECT_EQ(m.center, (XY64{0.5, 0.5}));
  EXPECT_EQ(m.size, (XY64{0.2, 0.1}));
  EXPECT_EQ(m.feather, 0.0);
  EXPECT_EQ(m.opacity, 1.0);
  EXPECT_EQ(m.pixelation, 16.0);
  EXPECT_EQ(m.darkness, 0.0);
  EXPECT_EQ(m.fade_duration, 0.15);
  EXPECT_EQ(m.keyframes, MaskKeyframes{});
  // Seven values reach the size; every later key takes its default.
  const auto a = read_ok<MaskSegment>(R"([0, 1, 0, true, "highlight", [0.5, 0.5], [0.3, 0.3]])");
  EXPECT_EQ(a.mask_type, MaskKind::Highlight);
  EXPECT_EQ(a.size, (XY64{0.3, 0.3}));
  EXPECT_EQ(a.pixelation, 16.0);
  EXPECT_EQ(a.fade_duration, 0.15);
}

TEST(MaskSegmentJson, ValuesAreKeptAsRead) {
  EXPECT_EQ(read_ok<MaskSegment>(R"({"start": 0, "end": 1, "maskType": {"highlight": null}, "center": [0, 0],
                                     "size": [1, 1], "pixelation": 1016})")
                .pixelation,
            1016.0);
  const auto m = read_ok<MaskSegment>(R"({"start": 5, "end": 1, "maskType": "sensitive", "center": [2, -1],
                                          "size": [1, 1], "pixelation": 500, "feather": -3})");
  EXPECT_EQ(m.pixelation, 500.0);
  EXPECT_EQ(m.feather, -3.0);
  EXPECT_EQ(m.center, (XY64{2, -1}));
  const auto k = read_ok<MaskKeyframes>(R"({"size": [{"time": 0, "x": 0.1, "y": 0.1}]})");
  EXPECT_EQ(k.size, (std::vector<MaskVectorKeyframe>{{0, 0.1, 0.1}}));
  EXPECT_TRUE(k.position.empty());
  EXPECT_TRUE(k.intensity.empty());
  EXPECT_EQ(read_ok<MaskKeyframes>("{}"), MaskKeyframes{});
  EXPECT_EQ(read_ok<MaskKeyframes>("[]"), MaskKeyframes{});
}

TEST(MaskSegmentJson, Errors) {
  const ErrorCase cases[] = {
      {R"({"start": 2, "end": 5, "center": {"x": 0.5, "y": 0.5}, "size": {"x": 0.2, "y": 0.1}})",
       "missing field `maskType` at line 1 column 84"},
      {R"({"end": 5, "maskType": "sensitive", "center": [0.5, 0.5]})", "missing field `start` at line 1 column 57"},
      {R"({"start": 0, "end": 1, "maskType": "Sensitive"})",
       "unknown variant `Sensitive`, expected `sensitive` or `highlight` at line 1 column 46"},
      {R"({"start": 0, "end": 1, "maskType": "blur"})",
       "unknown variant `blur`, expected `sensitive` or `highlight` at line 1 column 41"},
      {R"({"start": 0, "end": 1, "maskType": null})", "expected value at line 1 column 36"},
      {R"({"start": 0, "end": 1, "maskType": 1})", "expected value at line 1 column 36"},
      {"[0, 1, 0]", "invalid length 4, expected struct MaskSegment with 13 elements at line 1 column 9"},
      {R"([0, 1, 0, true, "sensitive", [0.5, 0.5]])",
       "invalid length 6, expected struct MaskSegment with 13 elements at line 1 column 40"},
      {R"({"start": 0, "end": 1, "track": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 34"},
      {R"({"start": 0, "end": 1, "track": 1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 35"},
      {R"({"start": 0, "end": 1, "enabled": null})", "invalid type: null, expected a boolean at line 1 column 38"},
      {R"({"start": 0, "end": 1, "keyframes": null})",
       "invalid type: null, expected struct MaskKeyframes at line 1 column 40"},
      {R"({"start": 0, "end": 1, "keyframes": {"position": null}})",
       "invalid type: null, expected a sequence at line 1 column 53"},
      {R"({"start": 0, "end": 1, "start": 2})", "duplicate field `start` at line 1 column 30"},
      {"\"mask\"", "invalid type: string \"mask\", expected struct MaskSegment at line 1 column 6"},
      {"[0, 1, 0, true, \"sensitive\", [0, 0], [1, 1], 0, 1, 16, 0, 0.15, {}, 1]",
       "trailing characters at line 1 column 69"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<MaskSegment>(c.text), c.error) << c.text;
  EXPECT_EQ(error_of<MaskVectorKeyframe>(R"({"time": 1, "x": 2})"), "missing field `y` at line 1 column 19");
  EXPECT_EQ(error_of<MaskVectorKeyframe>("[1, 2]"),
            "invalid length 2, expected struct MaskVectorKeyframe with 3 elements at line 1 column 6");
  EXPECT_EQ(error_of<MaskScalarKeyframe>(R"({"value": 0.5})"), "missing field `time` at line 1 column 14");
  EXPECT_EQ(error_of<MaskScalarKeyframe>("[1]"),
            "invalid length 1, expected struct MaskScalarKeyframe with 2 elements at line 1 column 3");
}

TEST(MaskSegmentJson, WritesEveryKeyInOrder) {
  MaskSegment m;
  m.start = 1.5;
  m.end = 4.0;
  m.track = 2;
  m.enabled = false;
  m.mask_type = MaskKind::Highlight;
  m.center = {0.25, 0.75};
  m.size = {0.5, 0.1};
  m.feather = 0.2;
  m.opacity = 0.8;
  m.pixelation = 1030;
  m.darkness = 0.6;
  m.fade_duration = 0.0;
  m.keyframes.position = {{0.5, 0.1, 0.2}};
  m.keyframes.intensity = {{1, 0.5}};
  const std::string text = written(m);
  EXPECT_EQ(text, R"({
  "start": 1.5,
  "end": 4.0,
  "track": 2,
  "enabled": false,
  "maskType": "highlight",
  "center": {
    "x": 0.25,
    "y": 0.75
  },
  "size": {
    "x": 0.5,
    "y": 0.1
  },
  "feather": 0.2,
  "opacity": 0.8,
  "pixelation": 1030.0,
  "darkness": 0.6,
  "fadeDuration": 0.0,
  "keyframes": {
    "position": [
      {
        "time": 0.5,
        "x": 0.1,
        "y": 0.2
      }
    ],
    "size": [],
    "intensity": [
      {
        "time": 1.0,
        "value": 0.5
      }
    ]
  }
})");
  EXPECT_EQ(read_ok<MaskSegment>(text), m);
}

TEST(MaskEffectContract, BuiltInText) {
  EXPECT_EQ(kEmbeddedMaskEffectContract.size(), 89u);
  const MaskEffectContract& c = mask_effect_contract();
  EXPECT_EQ(c, (MaskEffectContract{1000, 16, 4, 80}));
  EXPECT_EQ(&mask_effect_contract(), &c);
  EXPECT_EQ(MaskSegment::default_pixelation(), 16.0);
  EXPECT_EQ(MaskSegment{}.pixelation, 16.0);
  auto missing = read_mask_effect_contract(R"({"blurEncodingOffset": 1000, "defaultAmount": 16, "minAmount": 4})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing field `maxAmount` at line 1 column 65");
  EXPECT_EQ(read_mask_effect_contract("[1, 2, 3]").error().display(),
            "invalid length 3, expected struct MaskEffectContract with 4 elements at line 1 column 9");
}

TEST(MaskEffectContract, ConcurrentFirstCallersShareOneRecord) {
  const MaskEffectContract* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &mask_effect_contract(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) {
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(p->max_amount, 80.0);
  }
}

TEST(MaskEffectContractDeathTest, UnreadableTextEndsTheProgram) {
  EXPECT_DEATH(load_mask_effect_contract("{\"blurEncodingOffset\": 1000}"),
               "embedded mask effect contract must be valid JSON: missing field `defaultAmount`");
}

TEST(MaskSegment, KeyframeValues) {
  MaskSegment m;
  m.start = 10;
  m.end = 20;
  m.center = {0.5, 0.5};
  m.opacity = 0.7;
  // Given out of order: taken in ascending time.
  m.keyframes.position = {{2, 1.0, 0.0}, {0, 0.0, 1.0}};
  m.keyframes.intensity = {{1, 0.2}, {1, 0.9}, {3, 0.0}};
  struct Case {
    double t;
    XY64 position;
  };
  const Case cases[] = {
      {5, {0, 1}},                                       // before the segment: local time 0
      {10, {0, 1}},                                      // at the first keyframe
      {11, {0.5, 0.5}},                                  // halfway
      {11.5, {0.75, 0.25}}, {12, {1, 0}}, {19, {1, 0}},  // after the last keyframe
  };
  for (const auto& c : cases) EXPECT_EQ(m.position_at(c.t), c.position) << c.t;
  EXPECT_EQ(m.size_at(15), m.size);  // no size keyframes: the static size
  // Two keyframes at one time: the first pair ending at that time is used.
  EXPECT_DOUBLE_EQ(m.intensity_at(10.5), 0.2);
  EXPECT_DOUBLE_EQ(m.intensity_at(11), 0.2);
  EXPECT_DOUBLE_EQ(m.intensity_at(12), 0.45);
  EXPECT_DOUBLE_EQ(m.intensity_at(30), 0.0);
  m.keyframes.intensity.clear();
  EXPECT_EQ(m.intensity_at(12), 0.7);
  // A keyframe time that is not a number sorts last and is never reached.
  m.keyframes.size = {{std::nan(""), 9, 9}, {0, 0.2, 0.2}};
  EXPECT_EQ(m.size_at(10), (XY64{0.2, 0.2}));
}

TEST(MaskSegment, SensitiveEffectFromPixelation) {
  struct Case {
    double pixelation;
    MaskEffect effect;
    double amount;
  };
  const Case cases[] = {
      {16, MaskEffect::Pixelate, 16},
      {1030, MaskEffect::Blur, 30},
      {1000, MaskEffect::Blur, 16},  // amount 0 takes the default
      {2, MaskEffect::Pixelate, 4},
      {500, MaskEffect::Pixelate, 80},
      {1500, MaskEffect::Blur, 80},
      {0, MaskEffect::Pixelate, 16},
      {-5, MaskEffect::Pixelate, 16},
      {std::nan(""), MaskEffect::Pixelate, 16},
      {std::numeric_limits<double>::infinity(), MaskEffect::Pixelate, 16},
  };
  for (const auto& c : cases) {
    const auto e = decode_mask_pixelation(c.pixelation);
    EXPECT_EQ(e.effect, c.effect) << c.pixelation;
    EXPECT_EQ(e.amount, c.amount) << c.pixelation;
  }
  MaskSegment m;
  m.start = 0;
  m.end = 2;
  m.center = {1.5, -0.5};
  m.size = {0.4, 0.001};
  m.feather = 0.5;
  m.pixelation = 1030;
  const auto a = m.appearance_at(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->center, (XY64{1, 0}));
  EXPECT_EQ(a->size, (XY64{0.4, 0.01}));
  EXPECT_EQ(a->effect, MaskEffect::Blur);
  EXPECT_EQ(a->amount, 30);
  EXPECT_DOUBLE_EQ(a->edge_softness, 0.01 * 0.5 * 0.5);
  m.feather = -1;
  EXPECT_EQ(m.appearance_at(1)->edge_softness, 1e-4);
}

TEST(MaskSegment, HighlightStrengthAndFades) {
  const MaskSegment hard = highlight(1, 5, 0);
  EXPECT_EQ(hard.appearance_at(1)->strength, 1.0);
  EXPECT_EQ(hard.appearance_at(5)->strength, 1.0);
  EXPECT_EQ(hard.appearance_at(3)->darkening, 0.5);
  const MaskSegment soft = highlight(1, 5, 0.5);
  EXPECT_DOUBLE_EQ(soft.appearance_at(1.25)->strength, 0.5);
  EXPECT_DOUBLE_EQ(soft.appearance_at(1.25)->darkening, 0.25);
  EXPECT_EQ(soft.appearance_at(3)->strength, 1.0);
  EXPECT_NEAR(soft.appearance_at(4.9)->strength, 0.2, 1e-12);
  EXPECT_EQ(soft.appearance_at(5)->strength, 0.0);
  MaskSegment strong = highlight(0, 10, 0);
  strong.keyframes.intensity = {{0, 3.0}};
  strong.darkness = 7;
  EXPECT_EQ(strong.appearance_at(2)->strength, 1.0);
  EXPECT_EQ(strong.appearance_at(2)->darkening, 1.0);
  // Only enabled segments at times within [start, end] take part.
  EXPECT_FALSE(hard.appearance_at(0.999));
  EXPECT_FALSE(hard.appearance_at(5.001));
  EXPECT_FALSE(hard.appearance_at(std::nan("")));
  MaskSegment off = hard;
  off.enabled = false;
  EXPECT_FALSE(off.appearance_at(3));
}
