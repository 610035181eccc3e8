#include <gtest/gtest.h>

#include <limits>

#include "test_types.h"
#include "rix/test_support/result.h"

using rix::json::from_str;

namespace {

template <typename T>
std::string error_of(std::string_view text) {
  auto r = from_str<T>(text);
  return r ? std::string("(read)") : r.error().display();
}

struct ErrorCase {
  std::string text;
  std::string error;
};

}  // namespace

TEST(JsonReader, XYForms) {
  EXPECT_EQ(*from_str<jt::XY>(R"({"y": 2, "x": 0.5, "z": {"deep": [1, {"a": null}]}})"), (jt::XY{0.5, 2}));
  EXPECT_EQ(*from_str<jt::XY>("[0.5, 0.25]"), (jt::XY{0.5, 0.25}));
  EXPECT_EQ(*from_str<jt::XY>(R"({"x": 1, "u": 1, "u": 2, "y": 2})"), (jt::XY{1, 2}));
  const ErrorCase cases[] = {
      {R"({"x": 1})", "missing field `y` at line 1 column 8"},
      {"{}", "missing field `x` at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct XY with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct XY with 2 elements at line 1 column 2"},
      {"[1, 2, 3]", "trailing characters at line 1 column 8"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {R"({"x": 1, "x": 2, "y": 3})", "duplicate field `x` at line 1 column 12"},
      {"null", "invalid type: null, expected struct XY at line 1 column 4"},
      {"\"xy\"", "invalid type: string \"xy\", expected struct XY at line 1 column 4"},
      {R"({"x": "1", "y": 2})", "invalid type: string \"1\", expected f64 at line 1 column 9"},
      {R"({"x": null, "y": 2})", "invalid type: null, expected f64 at line 1 column 10"},
      {"{\"x\": 1,\n \"y\": 2} 3", "trailing characters at line 2 column 10"},
      {"{\"x\": 1, \"y\": 2}  \n\t ", "(read)"},
      {"{\"x\": 1, \"y\": 2,}", "trailing comma at line 1 column 17"},
      {"{\"x\": 1 \"y\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{\"x\" 1}", "expected `:` at line 1 column 6"},
      {"{x: 1}", "key must be a string at line 1 column 2"},
      {"{\"x\": 1, \"y\": ", "EOF while parsing a value at line 1 column 14"},
      {"{\"x\": 1, \"y\": 2", "EOF while parsing an object at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"x\": nul}", "expected ident at line 1 column 10"},
      {"{\"x\": 01}", "invalid number at line 1 column 8"},
      {"{\"x\": 1e999}", "number out of range at line 1 column 11"},
      {"{\"x\": 1, \"y\": -}", "invalid number at line 1 column 16"},
      {"{\"x\": 1, \"y\": 1.}", "invalid number at line 1 column 17"},
      {"{\"x\": 1, \"y\": @}", "expected value at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<jt::XY>(c.text), c.error) << c.text;
}

TEST(JsonReader, NumbersByWidth) {
  EXPECT_EQ(*from_str<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(*from_str<std::uint8_t>("255"), 255);
  EXPECT_EQ(*from_str<double>("2"), 2.0);
  EXPECT_EQ(*from_str<double>("-0"), 0.0);
  EXPECT_TRUE(std::signbit(*from_str<double>("-0")));
  EXPECT_EQ(*from_str<double>("1e-400"), 0.0);
  EXPECT_EQ(*from_str<float>("0.1"), 0.1f);
  EXPECT_EQ(*from_str<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*from_str<double>("18446744073709551616"), 18446744073709551616.0);
  const std::pair<std::string, std::string> u32_cases[] = {
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"30.0", "invalid type: floating point `30.0`, expected u32 at line 1 column 4"},
      {"29.97", "invalid type: floating point `29.97`, expected u32 at line 1 column 5"},
      {"1e20", "invalid type: floating point `1e20`, expected u32 at line 1 column 4"},
      {"\"30\"", "invalid type: string \"30\", expected u32 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"[]", "invalid type: sequence, expected u32 at line 1 column 0"},
  };
  for (const auto& [text, error] : u32_cases) EXPECT_EQ(error_of<std::uint32_t>(text), error) << text;
  EXPECT_EQ(error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  // A 32-bit float takes what rounds to a finite single-precision value;
  // beyond that the number is out of range, never infinity.
  EXPECT_EQ(*from_str<float>("3.4028235e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(*from_str<float>("-3.4028235e38"), std::numeric_limits<float>::lowest());
  EXPECT_EQ(*from_str<float>("1e-50"), 0.0f);
  EXPECT_EQ(*from_str<double>("1e39"), 1e39);
  const ErrorCase f32_cases[] = {
      {"1e39", "number out of range at line 1 column 4"},
      {"-3.4028236e38", "number out of range at line 1 column 13"},
      {"400000000000000000000000000000000000000", "number out of range at line 1 column 39"},
      {"[0.5, 1e39]", "number out of range at line 1 column 10"},
  };
  for (const auto& c : f32_cases) {
    const auto err = c.text.starts_with("[") ? error_of<std::vector<float>>(c.text) : error_of<float>(c.text);
    EXPECT_EQ(err, c.error) << c.text;
  }
  EXPECT_EQ(error_of<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(error_of<std::string>("5"), "invalid type: integer `5`, expected a string at line 1 column 1");
}

TEST(JsonReader, Strings) {
  EXPECT_EQ(*from_str<std::string>(R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
            "a\"b\\c/\b\f\n\r\té\xF0\x9F\x98\x80");
  const ErrorCase cases[] = {
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<std::string>(c.text), c.error) << c.text;
}

TEST(JsonReader, ArrayFormWithDefaults) {
  auto full = from_str<jt::Zoom>(R"([1.5, "z", "right", 2, 3, 0.5])");
  ASSERT_OK(full);
  EXPECT_EQ(full->name, "z");
  EXPECT_EQ(full->glide, jt::Glide::Right);
  EXPECT_EQ(full->count, 3u);
  EXPECT_EQ(full->volume, 0.5f);
  auto shortened = from_str<jt::Zoom>(R"([1.5, null])");
  ASSERT_TRUE(shortened);
  EXPECT_FALSE(shortened->name);
  EXPECT_EQ(shortened->speed, 0.5);
  EXPECT_EQ(shortened->count, 7u);  // its own default
  // An optional value is still needed in the array form.
  EXPECT_EQ(error_of<jt::Zoom>("[1.5]"),
            "invalid length 1, expected struct ZoomSegment with 6 elements at line 1 column 5");
  auto object = from_str<jt::Zoom>(R"({"start": 1, "glide_speed": 3})");
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->name);
  EXPECT_EQ(object->speed, 3.0);
  EXPECT_EQ(object->count, 7u);
  EXPECT_EQ(error_of<jt::Zoom>(R"({"start": 1, "glideSpeed": 3, "glide_speed": 3})"),
            "duplicate field `glideSpeed` at line 1 column 43");
  EXPECT_EQ(error_of<jt::KeyPress>(R"(["a", "KeyA", 1])"),
            "invalid length 3, expected struct KeyPressEvent with 4 elements at line 1 column 16");
  EXPECT_EQ(error_of<jt::KeyPress>(R"({"key": "a", "keyCode": 65, "timeMs": 1, "down": true})"),
            "invalid type: integer `65`, expected a string at line 1 column 26");
}

TEST(JsonReader, Enumerations) {
  EXPECT_EQ(*from_str<jt::Glide>("\"left\""), jt::Glide::Left);
  EXPECT_EQ(*from_str<jt::Glide>(R"({"right": null})"), jt::Glide::Right);
  EXPECT_EQ(error_of<jt::Glide>("\"up\""),
            "unknown variant `up`, expected one of `none`, `left`, `right` at line 1 column 4");
  // Neither a string nor an object: "expected value" at the value itself.
  EXPECT_EQ(error_of<jt::Glide>("null"), "expected value at line 1 column 1");
  EXPECT_EQ(error_of<jt::Holder>(R"({"mode": 1, "color": [1, 2, 3]})"), "expected value at line 1 column 10");
  EXPECT_EQ(error_of<std::vector<jt::Glide>>(R"(["left",  true])"), "expected value at line 1 column 11");
  // Older names read as their variant and are listed after it.
  EXPECT_EQ(*from_str<jt::Pace>("\"regular\""), jt::Pace::Mellow);
  EXPECT_EQ(*from_str<jt::Pace>(R"({"quick": null})"), jt::Pace::Mellow);
  EXPECT_EQ(error_of<jt::Pace>("\"Fast\""),
            "unknown variant `Fast`, expected one of `slow`, `mellow`, `quick`, `regular`, `fast` at line 1 column 6");
  EXPECT_EQ(error_of<jt::ZoomMode>("\"manuel\""),
            "unknown variant `manuel`, expected `auto` or `manual` at line 1 column 8");
  // A name alone where the variant needs content.
  EXPECT_EQ(error_of<jt::ZoomMode>("\"manual\""),
            "invalid type: unit variant, expected struct variant at line 1 column 8");
  // The one-key object form closes after its value: a second member fails at its comma.
  EXPECT_EQ(error_of<jt::Glide>(R"({"left": null, "right": null})"), "expected value at line 1 column 13");
  EXPECT_EQ(error_of<jt::ZoomMode>(R"({"manual": [1, 2] , "auto": null})"), "expected value at line 1 column 18");
  EXPECT_EQ(error_of<jt::Glide>(R"({"left": null)"), "EOF while parsing an object at line 1 column 13");
  auto manual = from_str<jt::ZoomMode>(R"({"manual": {"x": 0.25, "y": 0.75}})");
  ASSERT_OK(manual);
  EXPECT_EQ(std::get<jt::Manual>(*manual).y, 0.75f);
  EXPECT_TRUE(std::holds_alternative<jt::Auto>(*from_str<jt::ZoomMode>("\"auto\"")));
  EXPECT_EQ(std::get<jt::Manual>(*from_str<jt::ZoomMode>(R"({"manual": [1, 2]})")).x, 1.0f);
  EXPECT_EQ(error_of<jt::ZoomMode>(R"({"manual": [1]})"),
            "invalid length 1, expected struct variant ZoomMode::Manual with 2 elements at line 1 column 14");
  EXPECT_EQ(error_of<jt::Holder>(R"({"mode": "auto", "color": [1, 2]})"),
            "invalid length 2, expected an array of length 3 at line 1 column 32");
  EXPECT_EQ(error_of<jt::Holder>(R"({"mode": "auto", "color": [1, 2, 3, 4]})"),
            "trailing characters at line 1 column 37");
}

TEST(JsonReader, InternalTags) {
  EXPECT_EQ(std::get<jt::Square>(*from_str<jt::Shape>(R"({"side": 2, "kind": "square"})")).side, 2.0);
  EXPECT_EQ(std::get<jt::Finished>(*from_str<jt::Phase>(R"({"phase": "Finished", "note": "n"})")).note, "n");
  // Only a choice that allows it takes a variant's index for its name.
  EXPECT_EQ(std::get<jt::Finished>(*from_str<jt::Phase>(R"({"phase": 1, "note": "n"})")).note, "n");
  EXPECT_EQ(error_of<jt::Phase>(R"({"phase": 2})"),
            "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 12");
  EXPECT_EQ(error_of<jt::Shape>(R"({"kind": 1, "side": 2})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 22");
  EXPECT_EQ(error_of<jt::Shape>(R"({"kind": 0, "r": 2})"),
            "invalid type: integer `0`, expected variant identifier at line 1 column 19");
  EXPECT_EQ(error_of<jt::Shape>(R"({"kind": true})"),
            "invalid type: boolean `true`, expected variant identifier at line 1 column 14");
}

TEST(JsonReader, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += i % 2 == 0 ? "[" : "{\"k\":";
    for (std::size_t i = depth; i-- > 0;) s += i % 2 == 0 ? "]" : "}";
    return s;
  };
  EXPECT_TRUE(from_str<rix::json::Content>(nested(127)));
  const std::string deep = nested(128);
  const auto err = error_of<rix::json::Content>(deep);
  EXPECT_TRUE(err.starts_with("recursion limit exceeded at line 1 column ")) << err;
  // Skipped values count too.
  EXPECT_EQ(error_of<jt::XY>("{\"x\": 1, \"y\": 2, \"skip\": " + std::string(127, '[') + std::string(127, ']') + "}"),
            "recursion limit exceeded at line 1 column 152");
}
