#pragma once
// The stored form of a display id: a JSON string of its decimal digits
// (display 5 is "5", never the number 5), as saved window positions keep it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "rix/base/error.h"
#include "rix/tarko_targets/display.h"

namespace rix::tarko_targets {

// A JSON string read with the display-id parser ("Invalid display ID" when it
// refuses the text); any other kind of value fails with the reader's type
// error, "invalid type: ..., expected a string".
Result<DisplayId> display_id_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json display_id_to_json(DisplayId id);

// The member "displayId" of a saved window position: none when it is missing
// or null, else read as above.
Result<std::optional<DisplayId>> stored_display_id(const nlohmann::ordered_json& position);

}  // namespace rix::tarko_targets
