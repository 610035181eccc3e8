#pragma once
// Date patterns written with letter tokens (YYYY, MM, DD, HH, ...) as the
// user types them for recording names, converted to strftime patterns.

#include <string>
#include <string_view>

namespace rix::utils {

// Replaces every token, matched leftmost-longest and case-sensitively, by its
// strftime conversion ("YYYY-MM-DD" -> "%Y-%m-%d", "D" -> "%-d"). Other
// characters, "%" included, are copied unchanged. Text without any token is
// returned as it is.
std::string date_pattern_to_strftime(std::string_view pattern);

}  // namespace rix::utils
