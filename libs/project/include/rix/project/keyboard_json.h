#pragma once
// JSON form of the key presses: the legacy keyboard.json, which is only read.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/keyboard.h"

namespace rix::json {

template <>
struct Describe<project::KeyPressEvent> {
  using T = project::KeyPressEvent;
  static constexpr std::string_view name = "KeyPressEvent";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("keyCode", &T::key_code),
      field("timeMs", &T::time_ms),
      field("down", &T::down),
  };
};
RIX_JSON_COMPILED_CODEC(project::KeyPressEvent);

template <>
struct Describe<project::KeyboardEvents> {
  using T = project::KeyboardEvents;
  static constexpr std::string_view name = "KeyboardEvents";
  static constexpr auto fields = std::tuple{field("presses", &T::presses)};
};
RIX_JSON_COMPILED_CODEC(project::KeyboardEvents);

}  // namespace rix::json
