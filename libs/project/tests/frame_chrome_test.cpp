#include <gtest/gtest.h>

#include <string>

#include "rix/project/frame_chrome_json.h"
#include "settings_test_util.h"

using namespace rix::project;

namespace {

FrameConfiguration frame(FrameStyle style, FrameTheme theme, std::string url, std::string title) {
  return FrameConfiguration{style, theme, std::move(url), std::move(title)};
}

}  // namespace

TEST(FrameChrome, Reads) {
  const std::string host(default_frame_url);
  struct Case {
    const char* text;
    FrameConfiguration expected;
  } cases[] = {
      {"{}", frame(FrameStyle::None, FrameTheme::Dark, host, "")},
      {"[]", frame(FrameStyle::None, FrameTheme::Dark, host, "")},
      {R"(["browser"])", frame(FrameStyle::Browser, FrameTheme::Dark, host, "")},
      {R"({"style": "browser", "url": ""})", frame(FrameStyle::Browser, FrameTheme::Dark, "", "")},
      {R"({"title": "Notes", "theme": {"light": null}, "style": "macOS", "extra": [1, {}]})",
       frame(FrameStyle::MacOS, FrameTheme::Light, host, "Notes")},
      {R"(["macbook", "light", "example.org", "Demo"])",
       frame(FrameStyle::Macbook, FrameTheme::Light, "example.org", "Demo")},
  };
  for (const auto& c : cases) {
    auto f = rix::json::from_str<FrameConfiguration>(c.text);
    ASSERT_TRUE(f) << c.text << ": " << f.error().display();
    EXPECT_EQ(*f, c.expected) << c.text;
  }
}

TEST(FrameChrome, EveryNameReadsBack) {
  for (auto style :
       {FrameStyle::None, FrameStyle::MacOS, FrameStyle::Windows, FrameStyle::Browser, FrameStyle::Macbook}) {
    auto text = rix::json::to_string(style);
    ASSERT_TRUE(text);
    EXPECT_EQ(*rix::json::from_str<FrameStyle>(*text), style) << *text;
  }
  for (auto theme : {FrameTheme::Dark, FrameTheme::Light}) {
    EXPECT_EQ(*rix::json::from_str<FrameTheme>(*rix::json::to_string(theme)), theme);
  }
}

TEST(FrameChrome, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"style": "MacOS"})",
       "unknown variant `MacOS`, expected one of `none`, `macOS`, `windows`, `browser`, `macbook` at line 1 column 17"},
      {R"({"theme": "grey"})", "unknown variant `grey`, expected `dark` or `light` at line 1 column 16"},
      {R"({"url": null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"url": 5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"title": "a", "title": "b"})", "duplicate field `title` at line 1 column 22"},
      {R"(["none", "dark", "", "", 1])", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<FrameConfiguration>(c.text), c.error) << c.text;
}

TEST(FrameChrome, WritesKeysInOrder) {
  const auto f = frame(FrameStyle::Windows, FrameTheme::Light, "a.example", "Say \"hi\"\t\x01");
  auto text = rix::json::to_string(f);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"style\": \"windows\",\n  \"theme\": \"light\",\n  \"url\": \"a.example\",\n"
            "  \"title\": \"Say \\\"hi\\\"\\t\\u0001\"\n}");
  EXPECT_EQ(*rix::json::from_str<FrameConfiguration>(*text), f);
}
