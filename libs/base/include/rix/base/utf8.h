#pragma once
// UTF-8 checks for texts that come from outside (environment, paths, device
// names, files) and may hold bytes that are not valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace rix::utf8 {

// At `pos`: the length of the well-formed sequence there (1 to 4), or minus
// the length of the longest prefix of one (at least 1) when it is ill-formed.
int sequence_length(std::string_view s, std::size_t pos);

// Decodes the well-formed sequence at `pos`: returns its length and sets `cp`,
// or returns 0 when the bytes there are ill-formed.
std::size_t decode(std::string_view s, std::size_t pos, std::uint32_t& cp);

bool is_valid(std::string_view s);

// A copy in which each maximal ill-formed prefix becomes U+FFFD.
std::string lossy(std::string_view s);

// Appends the UTF-8 encoding of the code point (at most U+10FFFF).
void append(std::string& out, std::uint32_t cp);

}  // namespace rix::utf8
