#include "rix/project/timeline.h"

#include <map>

namespace rix::project {

std::vector<ClipTransition> normalize_transitions(std::vector<ClipTransition> transitions) {
  std::map<std::uint32_t, ClipTransition> by_index;
  for (auto& t : transitions) by_index.insert_or_assign(t.segment_index, std::move(t));
  std::vector<ClipTransition> out;
  out.reserve(by_index.size());
  for (auto& [index, t] : by_index) out.push_back(std::move(t));
  return out;
}

}  // namespace rix::project
