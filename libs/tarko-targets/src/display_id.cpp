#include <limits>

#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/window.h"

namespace rix::tarko_targets {

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string DisplayId::to_string() const { return std::to_string(value); }
std::string WindowId::to_string() const { return std::to_string(value); }

namespace platform::x11 {

Result<DisplayId> DisplayIdImpl::from_str(std::string_view text) {
  const auto v = parse_id(text);
  if (!v) return fail("Invalid display ID", ErrorKind::InvalidInput);
  return DisplayId{*v};
}

Result<WindowId> WindowIdImpl::from_str(std::string_view text) {
  const auto v = parse_id(text);
  if (!v) return fail("Invalid window ID", ErrorKind::InvalidInput);
  return WindowId{*v};
}

}  // namespace platform::x11
}  // namespace rix::tarko_targets
