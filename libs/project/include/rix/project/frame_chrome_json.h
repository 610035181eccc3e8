#pragma once
// JSON form of the frame chrome: every key has a default ({} and [] read as
// the default frame); the texts do not accept null.

#include "rix/json/json.h"
#include "rix/project/frame_chrome.h"

namespace rix::json {

template <>
struct Describe<project::FrameStyle> {
  static constexpr std::string_view name = "FrameStyle";
  static constexpr std::array<std::string_view, 5> names = {"none", "macOS", "windows", "browser", "macbook"};
};
RIX_JSON_COMPILED_CODEC(project::FrameStyle);

template <>
struct Describe<project::FrameTheme> {
  static constexpr std::string_view name = "FrameTheme";
  static constexpr std::array<std::string_view, 2> names = {"dark", "light"};
};
RIX_JSON_COMPILED_CODEC(project::FrameTheme);

template <>
struct Describe<project::FrameConfiguration> {
  using T = project::FrameConfiguration;
  static constexpr std::string_view name = "FrameConfiguration";
  static constexpr auto fields = std::tuple{
      field("style", &T::style).or_default(),
      field("theme", &T::theme).or_default(),
      field("url", &T::url).or_default(),
      field("title", &T::title).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::FrameConfiguration);

}  // namespace rix::json
