#include "rix/project/timeline.h"

#include <map>

namespace rix::project {

std::vector<ClipTransition> normalize_transitions(std::vector<ClipTransition> transitions) {
  std::map<std::uint32_t, ClipTransition> by_index;
  for (const auto& t : transitions) by_index.insert_or_assign(t.segment_index, t);
  std::vector<ClipTransition> out;
  out.reserve(by_index.size());
  for (const auto& [index, t] : by_index) out.push_back(t);
  return out;
}

}  // namespace rix::project
