#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_types.h"

using rix::json::format_f32;
using rix::json::format_f64;
using rix::json::to_string;

TEST(JsonWriter, FloatText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> f64_cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {12.25, "12.25"},
      {2.5e-10, "2.5e-10"},
      {-3.0, "-3.0"},
      {NAN, "null"},
      {inf, "null"},
      {-inf, "null"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [v, text] : f64_cases) EXPECT_EQ(format_f64(v), text) << v;
  const std::pair<float, const char*> f32_cases[] = {
      {0.1f, "0.1"}, {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {0.000001f, "0.000001"}, {0.0000001f, "1e-7"},
  };
  for (const auto& [v, text] : f32_cases) EXPECT_EQ(format_f32(v), text) << v;
}

TEST(JsonWriter, Layout) {
  EXPECT_EQ(*to_string(jt::XY{0.5, 1.0}), "{\n  \"x\": 0.5,\n  \"y\": 1.0\n}");
  jt::Holder h;
  h.mode = jt::Manual{0.5f, 0.1f};
  h.color = {255, 255, 255};
  EXPECT_EQ(*to_string(h),
            "{\n  \"mode\": {\n    \"manual\": {\n      \"x\": 0.5,\n      \"y\": 0.1\n    }\n  },\n"
            "  \"color\": [\n    255,\n    255,\n    255\n  ]\n}");
  h.mode = jt::Auto{};
  h.points = {{1, 2}};
  EXPECT_EQ(*to_string(h),
            "{\n  \"mode\": \"auto\",\n  \"color\": [\n    255,\n    255,\n    255\n  ],\n"
            "  \"points\": [\n    {\n      \"x\": 1.0,\n      \"y\": 2.0\n    }\n  ]\n}");
  EXPECT_EQ(*to_string(std::vector<int>{}), "[]");
  EXPECT_EQ(*to_string(std::map<std::string, int>{}), "{}");
}

TEST(JsonWriter, OptionalAndSkippedKeys) {
  jt::Zoom z;
  z.start = 2;
  EXPECT_EQ(*to_string(z),
            "{\n  \"start\": 2.0,\n  \"name\": null,\n  \"glideDirection\": \"none\",\n  \"glideSpeed\": 0.5,\n"
            "  \"count\": 0\n}");
  z.volume = 1.5f;
  z.name = "n";
  const std::string text = *to_string(z);
  EXPECT_NE(text.find("\"name\": \"n\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"volume\": 1.5\n}"));
  // What is written reads back to an equal value.
  auto back = rix::json::from_str<jt::Zoom>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->volume, 1.5f);
  EXPECT_EQ(back->name, "n");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(*to_string(std::string("q\"b\\t\tu\x01\x1f\x7f\xc3\xa9")), "\"q\\\"b\\\\t\\tu\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(JsonWriter, PathMustBeUtf8) {
  auto bad = to_string(std::filesystem::path("/tmp/\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(*to_string(std::filesystem::path("a/b")), "\"a/b\"");
}

// Text that is not UTF-8 would make a file its own reader refuses: the write
// fails and names where the text stands.
TEST(JsonWriter, TextMustBeUtf8) {
  const std::pair<rix::Result<std::string>, const char*> cases[] = {
      {to_string(jt::KeyPress{"\xe9", "KeyE", 0, true}), "text of `key` is not valid UTF-8"},
      {to_string(std::vector<jt::Zoom>{jt::Zoom{}, jt::Zoom{.name = "\xc3"}}), "text of `[1].name` is not valid UTF-8"},
      {to_string(std::map<std::string, std::vector<std::string>>{{"k", {"ok", "\xed\xa0\x80"}}}),
       "text of `k[1]` is not valid UTF-8"},
      {to_string(std::map<std::string, int>{{"a\xff", 1}}), "a key of the document is not valid UTF-8"},
      {to_string(std::string("\xf4\x90\x80\x80")), "text of the document is not valid UTF-8"},
  };
  for (const auto& [written, error] : cases) {
    ASSERT_FALSE(written) << error;
    EXPECT_EQ(written.error().display(), error);
  }
  EXPECT_EQ(*to_string(std::string("\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80")),
            "\"\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80\"");
}

// Text for a file must read back: a number written as null where its reader
// needs one fails, naming the field; a read error elsewhere is named by where
// the reading stopped.
TEST(JsonWriter, FileTextMustReadBack) {
  const double nan = std::nan("");
  auto bad = rix::json::to_file_text(std::vector<jt::XY>{{1, 2}, {3, nan}}, "the points");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "the points would not load again: `[1].y`: invalid type: null, expected f64 at line 8 column 13");
  EXPECT_EQ(*rix::json::to_file_text(jt::XY{1, 2}, "the point"), *to_string(jt::XY{1, 2}));
  // An optional number reads null back as none: nothing is refused.
  EXPECT_TRUE(rix::json::to_file_text(jt::Zoom{.volume = std::nanf("")}, "the zoom"));

  const std::string text = "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {\"c\": true}\n}";
  const auto read = rix::json::read_document<std::map<std::string, std::vector<int>>>(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(rix::json::document_path(text, read.error()), "`a[1]`");
  const auto nested = rix::json::read_document<std::map<std::string, std::map<std::string, int>>>(
      "{\"a\": {\"x\": 1}, \"b\": {\"c\": true}}");
  ASSERT_FALSE(nested);
  EXPECT_EQ(rix::json::document_path("{\"a\": {\"x\": 1}, \"b\": {\"c\": true}}", nested.error()), "`b.c`");
}
