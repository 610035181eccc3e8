#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rix/project/zoom_json.h"

#include "settings_test_util.h"

using namespace rix::project;
using settings_test::read_ok;
using settings_test::written;

namespace {

ZoomSegment read_zoom(std::string_view text) {
  auto r = rix::json::from_str<ZoomSegment>(text);
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  return r ? *r : ZoomSegment{};
}

}  // namespace

TEST(ZoomSegmentJson, DefaultsOfMissingKeys) {
  const auto z = read_zoom(R"({"start": 1, "end": 3, "amount": 2, "mode": "auto"})");
  EXPECT_EQ(z, (ZoomSegment{1.0, 3.0, 2.0, ZoomAuto{}, GlideDirection::None, 0.5, false, 0.25}));
  EXPECT_EQ(read_zoom(R"([1, 3, 2, {"auto": null}])"), z);
  EXPECT_EQ(read_zoom(R"([1, 3, 2, "auto", "down", 1, true, 0])"),
            (ZoomSegment{1.0, 3.0, 2.0, ZoomAuto{}, GlideDirection::Down, 1.0, true, 0.0}));
}

TEST(ZoomSegmentJson, ManualCentreForms) {
  const ZoomMode centre = ZoomManual{0.25F, 0.75F};
  for (const char* mode : {R"({"manual": [0.25, 0.75]})", R"({"manual": {"y": 0.75, "x": 0.25, "z": 1}})"}) {
    EXPECT_EQ(read_zoom(std::string(R"({"start": 0, "end": 1, "amount": 1.5, "mode": )") + mode + "}").mode, centre)
        << mode;
  }
  EXPECT_EQ(read_zoom(R"({"start": 0, "end": 1, "amount": 1.5, "mode": {"manual": {"x": 0.3, "y": 0.7}}})").mode,
            ZoomMode(ZoomManual{0.3F, 0.7F}));
}

TEST(ZoomSegmentJson, ReadErrors) {
  struct Case {
    const char* what;
    std::string error;
    std::string mode;  // the value of "mode"
  };
  const Case cases[] = {
      {"plain manual", "invalid type: unit variant, expected struct variant at line 1 column 52", R"("manual")"},
      {"manual without y", "missing field `y` at line 1 column 66", R"({"manual": {"x": 0.25}})"},
      {"manual array of one",
       "invalid length 1, expected struct variant ZoomMode::Manual with 2 elements at line 1 column 61",
       R"({"manual": [0.25]})"},
      {"manual x twice", "duplicate field `x` at line 1 column 70", R"({"manual": {"x": 0.25, "x": 1, "y": 0}})"},
      {"unknown mode", "unknown variant `follow`, expected `auto` or `manual` at line 1 column 52", R"("follow")"},
      {"null mode", "expected value at line 1 column 45", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_test::error_of<ZoomSegment>(R"({"start": 0, "end": 1, "amount": 2, "mode": )" + c.mode + "}"),
              c.error)
        << c.what;
  }
  EXPECT_EQ(settings_test::error_of<ZoomSegment>(R"({"start": 0, "end": 1, "amount": 2})"),
            "missing field `mode` at line 1 column 35");
  EXPECT_EQ(settings_test::error_of<ZoomSegment>(R"([0, 1, 2])"),
            "invalid length 3, expected struct ZoomSegment with 8 elements at line 1 column 9");
  EXPECT_EQ(settings_test::error_of<ZoomSegment>(
                R"({"start": 0, "end": 1, "amount": 2, "mode": "auto", "glideDirection": "Left"})"),
            "unknown variant `Left`, expected one of `none`, `left`, `right`, `up`, `down` at line 1 column 76");
}

TEST(ZoomSegmentJson, WrittenForm) {
  const ZoomSegment z{0.5, 2.0, 1.75, ZoomManual{0.1F, 0.7F}, GlideDirection::Left, 0.5, true, 0.25};
  const std::string expected =
      "{\n"
      "  \"start\": 0.5,\n"
      "  \"end\": 2.0,\n"
      "  \"amount\": 1.75,\n"
      "  \"mode\": {\n"
      "    \"manual\": {\n"
      "      \"x\": 0.1,\n"
      "      \"y\": 0.7\n"
      "    }\n"
      "  },\n"
      "  \"glideDirection\": \"left\",\n"
      "  \"glideSpeed\": 0.5,\n"
      "  \"instantAnimation\": true,\n"
      "  \"edgeSnapRatio\": 0.25\n"
      "}";
  EXPECT_EQ(written(z), expected);
  EXPECT_EQ(*rix::json::from_str<ZoomSegment>(expected), z);
  auto automatic = z;
  automatic.mode = ZoomAuto{};
  EXPECT_NE(written(automatic).find("\"mode\": \"auto\",\n"), std::string::npos);
}

TEST(ScreenMovementSpringJson, AllThreeKeysRequired) {
  EXPECT_EQ(*rix::json::from_str<ScreenMovementSpring>(R"({"mass": 1, "damping": 10, "stiffness": 100})"),
            (ScreenMovementSpring{100.0F, 10.0F, 1.0F}));
  EXPECT_EQ(settings_test::error_of<ScreenMovementSpring>("[100, 10]"),
            "invalid length 2, expected struct ScreenMovementSpring with 3 elements at line 1 column 9");
  EXPECT_EQ(settings_test::error_of<ScreenMovementSpring>(R"({"stiffness": 100, "mass": 1})"),
            "missing field `damping` at line 1 column 29");
  EXPECT_EQ(written(ScreenMovementSpring{}), "{\n  \"stiffness\": 200.0,\n  \"damping\": 40.0,\n  \"mass\": 2.25\n}");
}
