#include "rix/rendering/frame_windows.h"

#include <algorithm>

namespace rix::rendering {

FrameWindows::FrameWindows(std::span<const FrameWindow> ranges) {
  std::vector<FrameWindow> sorted;
  for (const auto& r : ranges) {
    if (r.start < r.end) sorted.push_back(r);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  for (const auto& r : sorted) {
    if (!windows_.empty() && windows_.back().end >= r.start) {
      windows_.back().end = std::max(windows_.back().end, r.end);
    } else {
      windows_.push_back(r);
    }
  }
}

std::uint64_t FrameWindows::total_frames() const {
  std::uint64_t n = 0;
  for (const auto& w : windows_) n += w.end - w.start;
  return n;
}

}  // namespace rix::rendering
