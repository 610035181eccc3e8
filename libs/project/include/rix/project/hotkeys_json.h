#pragma once
// JSON form of the hotkey display: `show` may be missing (false).

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/hotkeys.h"

namespace rix::json {

template <>
struct Describe<project::HotkeysConfiguration> {
  using T = project::HotkeysConfiguration;
  static constexpr std::string_view name = "HotkeysConfiguration";
  static constexpr auto fields = std::tuple{field("show", &T::show).or_default()};
};
RIX_JSON_COMPILED_CODEC(project::HotkeysConfiguration);

}  // namespace rix::json
