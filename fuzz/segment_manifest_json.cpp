// Fuzz target: a segmented recording's "manifest.json" read from arbitrary
// bytes; a manifest that reads must write and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rix/fragment_manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fm = rix::fragment_manifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = fm::read_manifest(text);
  if (!manifest) return 0;
  auto written = fm::manifest_text(*manifest);
  if (!written) return 0;
  auto again = fm::read_manifest(*written);
  if (!again) __builtin_trap();
  auto rewritten = fm::manifest_text(*again);
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
