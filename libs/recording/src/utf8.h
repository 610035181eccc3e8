#pragma once
// Small UTF-8 helpers for texts that come from the system (environment,
// paths, device names) and may hold bytes that are not valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace rix::recording::utf8 {

// Decodes one well-formed UTF-8 sequence at `pos`; returns its length and sets
// `cp`, or returns 0 when the bytes there are not well-formed.
std::size_t decode(std::string_view s, std::size_t pos, std::uint32_t& cp);

// A copy of `s` in which every ill-formed sequence is replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace rix::recording::utf8
