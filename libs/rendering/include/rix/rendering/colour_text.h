#pragma once
// Colours given as text ("#00ff80") read one channel at a time.

#include <cstddef>
#include <optional>
#include <string_view>

namespace rix::rendering {

// Channel 0..2 of a colour text as byte / 255: every leading "#" is
// stripped, the rest must be exactly 6 bytes of hexadecimal digits (the two
// digits of the channel are checked, upper or lower case; a "+" in front of
// them is taken as the parser takes it). Anything else is absent.
std::optional<float> parse_hex_channel(std::string_view text, std::size_t channel);

}  // namespace rix::rendering
