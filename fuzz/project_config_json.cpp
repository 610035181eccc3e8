// Fuzz target: "project-config.json" read from arbitrary bytes. A project
// that reads must write, and its written text must read back to an equal
// project and write again to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rix/project/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto project = rix::project::ProjectConfiguration::from_json(text);
  if (!project) return 0;
  auto written = project->to_pretty_json();
  if (!written) return 0;  // text fields that are not UTF-8 are refused on writing
  auto again = rix::project::ProjectConfiguration::from_json(*written);
  if (!again) __builtin_trap();
  auto rewritten = again->to_pretty_json();
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
