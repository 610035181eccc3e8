// Fuzz target: keyboard.bin decoding over arbitrary bytes, as a .bin file
// (headed binary, headerless binary, legacy JSON) and as a .json file. A
// decoded list written again must decode to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rix/project/keyboard.h"

namespace rp = rix::project;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"keyboard.bin", "keyboard.json"}) {
    auto events = rp::KeyboardEvents::from_bytes(bytes, name);
    if (!events) continue;
    // What decoded is UTF-8, so it always encodes.
    const auto written = events->to_bytes();
    if (!written) __builtin_trap();
    auto again = rp::KeyboardEvents::from_bytes(*written, "keyboard.json");
    if (!again || again->to_bytes() != written) __builtin_trap();
  }
  return 0;
}
