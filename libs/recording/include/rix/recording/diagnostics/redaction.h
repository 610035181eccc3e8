#pragma once
// Replacement of the user's home folder by "~" in the texts and JSON values of
// the system diagnostics report before it is saved or uploaded.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace rix::recording::diagnostics {

// Every non-overlapping occurrence of $HOME (trailing "/" and "\" stripped)
// replaced by "~", as plain substring matching. Unchanged when HOME is unset,
// empty or only slashes.
std::string redact_home_paths(std::string_view text);

// The same with the home folder given; `home` is used as it would be read
// from the environment (converted to UTF-8 lossily, trailing slashes stripped).
std::string redact_home_paths(std::string_view text, std::string_view home);

// `value` with every string at every depth passed through redact_home_paths;
// keys, numbers, booleans, null and the order of members are kept.
nlohmann::ordered_json redact_json_strings(const nlohmann::ordered_json& value);

}  // namespace rix::recording::diagnostics
