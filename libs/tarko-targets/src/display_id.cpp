#include <limits>

#include "rix/tarko_targets/display.h"

namespace rix::tarko_targets {

std::string DisplayId::to_string() const { return std::to_string(value); }

namespace platform::x11 {

Result<DisplayId> DisplayIdImpl::from_str(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("Invalid display ID");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("Invalid display ID");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return fail("Invalid display ID");
  }
  return DisplayId{static_cast<std::uint32_t>(value)};
}

}  // namespace platform::x11
}  // namespace rix::tarko_targets
