#include "rix/recording/recovery/segment_order.h"

#include <algorithm>
#include <string>

#include "rix/base/env.h"
#include "rix/base/utf8.h"

namespace rix::recording::recovery {

std::uint32_t segment_sort_key(std::string_view file_name) {
  constexpr std::string_view kPrefix = "segment-";
  const std::string name = utf8::lossy(file_name);
  if (!std::string_view(name).starts_with(kPrefix)) return kUnnumberedSegmentKey;
  // The unsigned parser takes exactly: one optional "+", then digits.
  const auto value = env::parse_unsigned(std::string_view(name).substr(kPrefix.size()));
  if (!value || *value > kUnnumberedSegmentKey) return kUnnumberedSegmentKey;
  return static_cast<std::uint32_t>(*value);
}

std::uint32_t segment_sort_key(const std::filesystem::directory_entry& entry) {
  return segment_sort_key(entry.path().filename().native());
}

void order_segment_folders(std::vector<std::filesystem::directory_entry>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return segment_sort_key(a) < segment_sort_key(b); });
}

}  // namespace rix::recording::recovery
