#include <fmt/format.h>

#include "rix/recording/output_pipeline/core/pipeline_build.h"

namespace rix::recording::pipeline_detail {

using timestamp::Duration;

std::string format_elapsed(Duration d) {
  const std::uint64_t ns = d.saturating_nanos();
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const auto& u : kUnits) {
    if (ns < u.size && u.size != 1) continue;
    std::string frac = u.digits ? fmt::format("{:0{}}", ns % u.size, u.digits) : std::string();
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return fmt::format("{}{}{}{}", ns / u.size, frac.empty() ? "" : ".", frac, u.name);
  }
  return "0ns";
}

}  // namespace rix::recording::pipeline_detail
