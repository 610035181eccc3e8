#pragma once
// The FFmpeg decoder thread's frame cache and gap map. The cache maps frame
// numbers to cached frames and stays within 90 entries and 128 MiB after an
// insertion (a single larger frame is kept alone), evicting the frames
// farthest from the direction of playback. The gap map remembers where the
// video skips frame numbers (at most 64 gaps, the narrowest dropped first).

#include <cstdint>
#include <map>
#include <optional>

#include "rix/decoder/frame_conversion.h"

namespace rix::decoder {

inline constexpr std::size_t kMaxCachedFrames = 90;
inline constexpr std::uint64_t kMaxCacheBytes = 134'217'728;
inline constexpr std::size_t kMaxGaps = 64;

class FrameCache {
 public:
  FrameCache() = default;
  FrameCache(std::size_t max_frames, std::uint64_t max_bytes) : max_frames_(max_frames), max_bytes_(max_bytes) {}

  // Makes room, then stores the entry under n (replacing one stored there).
  // `position` is the frame being served; `last_request` the last request
  // that needed decoding, if any.
  void insert_with_eviction(std::uint32_t n, CachedFrame entry, std::uint32_t position,
                            std::optional<std::uint32_t> last_request);
  // Stores without making room (the first frame at start).
  void insert(std::uint32_t n, CachedFrame entry);

  CachedFrame* find(std::uint32_t n);
  // The largest cached number ≤ n.
  std::optional<std::uint32_t> floor(std::uint32_t n) const;
  std::optional<std::uint32_t> largest() const;
  std::size_t count_at_or_after(std::uint32_t n) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  std::uint64_t bytes() const;
  std::map<std::uint32_t, CachedFrame>& entries() { return entries_; }

 private:
  std::size_t max_frames_ = kMaxCachedFrames;
  std::uint64_t max_bytes_ = kMaxCacheBytes;
  std::map<std::uint32_t, CachedFrame> entries_;
};

class GapMap {
 public:
  // Records that frame p was followed directly by n, when p + 1 < n.
  void record(std::uint32_t previous, std::uint32_t n);
  // The gap (s, e) with the largest s ≤ f, when f < e.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> containing(std::uint32_t f) const;
  bool has_gap_starting(std::uint32_t s, std::uint32_t f) const;
  std::size_t size() const { return gaps_.size(); }
  const std::map<std::uint32_t, std::uint32_t>& gaps() const { return gaps_; }

 private:
  std::map<std::uint32_t, std::uint32_t> gaps_;
};

}  // namespace rix::decoder
