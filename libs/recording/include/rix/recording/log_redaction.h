#pragma once
// Removal of secrets that travel inside URLs (signed upload addresses,
// authorisation callbacks, chat webhooks) from free text before it leaves the
// machine.

#include <string>
#include <string_view>

namespace rix::recording::log_redaction {

// The text that replaces every removed secret.
inline constexpr std::string_view kRedacted = "[redacted]";

// Copies `text`, rewriting inside every "http://" or "https://" URL (scheme in
// any letter case) the password of its user information, the values of
// sensitive query parameters (separated by "&" or by its HTML escape
// "&amp;"), any fragment and the secret part of chat webhook addresses to
// "[redacted]". Text outside URLs, and URLs with none of these, are copied
// byte for byte. Bytes that are not valid UTF-8 are copied through unchanged.
std::string scrub_log_text(std::string_view text);

}  // namespace rix::recording::log_redaction
