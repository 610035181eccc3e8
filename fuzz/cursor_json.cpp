// Fuzz target: the cursor.json reader over arbitrary bytes, then the
// short-lived shape stabilisation of whatever reads, with and without a set of
// ids to keep. Stabilisation may only change ids, never counts or times.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rix/json/json.h"
#include "rix/project/cursor_json.h"

namespace rp = rix::project;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto events = rix::json::from_str<rp::CursorEvents>(text);
  if (!events) return 0;
  (void)rix::json::to_string(*events);
  rp::CursorIdSet keep_set;
  if (!events->moves.empty()) keep_set.insert(events->moves.front().cursor_id);
  const rp::CursorIdSet* keep = &keep_set;
  for (const rp::CursorIdSet* set : {static_cast<const rp::CursorIdSet*>(nullptr), keep}) {
    rp::CursorEvents copy = *events;
    copy.stabilize_short_lived_cursor_shapes(set, 1000.0);
    if (copy.moves.size() != events->moves.size() || copy.clicks.size() != events->clicks.size()) __builtin_trap();
  }
  return 0;
}
