#include "rix/rendering/colour_text.h"

namespace rix::rendering {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<float> parse_hex_channel(std::string_view text, std::size_t channel) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 || channel > 2) return std::nullopt;
  auto pair = text.substr(channel * 2, 2);
  // The byte parser accepts a sign: "+f" is the one-digit value f.
  if (pair[0] == '+') pair.remove_prefix(1);
  int value = 0;
  for (char c : pair) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  return static_cast<float>(value) / 255.0F;
}

}  // namespace rix::rendering
