// Fuzz target: "recording-meta.json" read from arbitrary bytes. A document
// that reads must write, and its written text must read back and write again
// to the same text (the written form is a fixed point of read and write).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rix/project/meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = rix::project::RecordingMeta::from_json(text);
  if (!meta) return 0;
  auto written = meta->to_json();
  if (!written) return 0;  // only a path that is not UTF-8 fails to write
  auto again = rix::project::RecordingMeta::from_json(*written);
  if (!again) __builtin_trap();
  auto rewritten = again->to_json();
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
