#pragma once
// The frame ranges an export or an estimate renders: half-open ranges of
// output frame numbers, sorted, disjoint and not touching.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace rix::rendering {

struct FrameWindow {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive

  bool operator==(const FrameWindow&) const = default;
};

class FrameWindows {
 public:
  // Drops empty ranges, sorts by start (stable) and merges ranges that
  // overlap or touch.
  explicit FrameWindows(std::span<const FrameWindow> ranges);

  const std::vector<FrameWindow>& windows() const { return windows_; }
  // The number of frames in all windows.
  std::uint64_t total_frames() const;

 private:
  std::vector<FrameWindow> windows_;
};

}  // namespace rix::rendering
