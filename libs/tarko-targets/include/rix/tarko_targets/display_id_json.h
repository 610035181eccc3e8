#pragma once
// The stored form of display and window ids: a JSON string of the decimal
// digits (display 5 is "5", never the number 5), as capture targets and saved
// window positions keep them. Read with the id parsers ("Invalid display ID"
// when they refuse the text); any other kind of value fails with the JSON
// reader's type error, "invalid type: ..., expected a string".

#include <optional>
#include <string_view>

#include "rix/base/error.h"
#include "rix/json/json.h"
#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/window.h"

namespace rix::json {

template <>
struct Codec<tarko_targets::DisplayId> {
  static Read<tarko_targets::DisplayId> read(Source& s);
  static void write(Writer& w, const tarko_targets::DisplayId& v) { w.string(v.to_string()); }
};
template <>
struct Codec<tarko_targets::WindowId> {
  static Read<tarko_targets::WindowId> read(Source& s);
  static void write(Writer& w, const tarko_targets::WindowId& v) { w.string(v.to_string()); }
};

}  // namespace rix::json

namespace rix::tarko_targets {

// The member "displayId" of a saved window position (a JSON object): none
// when it is missing or null, else read as above. Other members are not
// looked at.
Result<std::optional<DisplayId>> stored_display_id(std::string_view position_json);

}  // namespace rix::tarko_targets
