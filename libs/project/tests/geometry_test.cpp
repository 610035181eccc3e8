#include <gtest/gtest.h>

#include <string>

#include "rix/project/geometry_json.h"
#include "settings_test_util.h"
#include "rix/test_support/result.h"

using namespace rix::project;

TEST(Geometry, XYReadsObjectAndArrayForms) {
  EXPECT_EQ(*rix::json::from_str<XY64>(R"({"y": 2.5, "x": 1, "z": [1, {}]})"), (XY64{1.0, 2.5}));
  EXPECT_EQ(*rix::json::from_str<XY32>("[0.5, 3]"), (XY32{0.5f, 3.0f}));
  EXPECT_EQ(*rix::json::from_str<XYU32>(R"({"x": 4294967295, "y": 0})"), (XYU32{4294967295u, 0}));
}

TEST(Geometry, XYErrors) {
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"x": 1})", "missing field `y` at line 1 column 8"},
      {R"({})", "missing field `x` at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct XY with 2 elements at line 1 column 3"},
      {"[1, 2, 3]", "trailing characters at line 1 column 8"},
      {R"({"x": 1, "x": 2, "y": 3})", "duplicate field `x` at line 1 column 12"},
      {R"({"x": null, "y": 3})", "invalid type: null, expected f64 at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<XY64>(c.text), c.error) << c.text;
  EXPECT_EQ(settings_test::error_of<XYU32>(R"({"x": -1, "y": 0})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 8");
  EXPECT_EQ(settings_test::error_of<XYU32>(R"({"x": 1.5, "y": 0})"),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 9");
}

TEST(Geometry, CropNeedsBothHalves) {
  auto crop = rix::json::from_str<Crop>(R"({"position": {"x": 10, "y": 20}, "size": [640, 480]})");
  ASSERT_OK(crop);
  EXPECT_EQ(*crop, (Crop{{10, 20}, {640, 480}}));
  EXPECT_EQ(settings_test::error_of<Crop>(R"({"position": {"x": 0, "y": 0}})"),
            "missing field `size` at line 1 column 30");
  EXPECT_EQ(settings_test::error_of<Crop>(R"([{"x": 0, "y": 0}])"),
            "invalid length 1, expected struct Crop with 2 elements at line 1 column 18");
}

TEST(Geometry, CropWritesPositionThenSize) {
  auto text = rix::json::to_string(Crop{{1, 2}, {3, 4}});
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      "{\n  \"position\": {\n    \"x\": 1,\n    \"y\": 2\n  },\n  \"size\": {\n    \"x\": 3,\n    \"y\": 4\n  }\n}");
  EXPECT_EQ(*rix::json::to_string(XY32{0.1f, -0.0f}), "{\n  \"x\": 0.1,\n  \"y\": -0.0\n}");
}
