#pragma once
// The frame store of one asset-reader decoder thread: recent frames by frame
// number within 90 frames and 256 MiB, the map of frame numbers a variable
// frame rate video skips, and the choice of the frame that answers each
// request (exact, covering a skipped range, nearest earlier, later, or a
// last resort).

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "rix/decoder/avassetreader/image_frame.h"
#include "rix/decoder/frame_cache.h"
#include "rix/decoder/messages.h"

namespace rix::decoder::avassetreader {

struct PendingFrameRequest {
  ReplySender reply;
  std::uint32_t frame = 0;
  std::uint32_t tolerance_frames = 0;
  bool requester_gone() const { return reply.is_closed(); }
};

// The latest sample of a pass that was not converted.
struct RetainedImage {
  std::uint32_t number = 0;
  video_decode::ImageBuffer image;
};

inline constexpr std::size_t kMaxCachedFrames = 90;
inline constexpr std::uint64_t kCacheByteBudget = 268'435'456;

std::uint64_t frame_byte_size(const DecodedFrame& frame);

class DecodedFrameCache {
 public:
  void clear();
  void insert(std::uint32_t n, NumberedFrame frame);
  void record_gap(std::uint32_t previous, std::uint32_t next);
  void retain_window(std::uint32_t start, std::uint32_t end);
  void remember_decoded(const NumberedFrame& frame);
  void set_recent(const NumberedFrame& frame) { recent_frame_ = frame; }
  void drop_recent() { recent_frame_.reset(); }

  std::vector<PendingFrameRequest> serve_from_cache(std::vector<PendingFrameRequest> batch);
  std::vector<PendingFrameRequest> serve_decoded(std::uint32_t n, const NumberedFrame& frame,
                                                 std::vector<PendingFrameRequest> pending,
                                                 const std::optional<RetainedImage>& retained);
  // Returns the number of requests that got no frame.
  std::size_t serve_remaining(std::vector<PendingFrameRequest> remaining, bool allow_fallback,
                              const std::optional<RetainedImage>& retained, std::uint32_t frames_iterated);

  const std::map<std::uint32_t, NumberedFrame>& frames() const { return cache_; }
  const std::map<std::uint32_t, std::uint32_t>& gap_map() const { return gap_map_.gaps(); }
  std::uint64_t cache_bytes() const { return cache_bytes_; }
  const std::optional<NumberedFrame>& recent_frame() const { return recent_frame_; }
  const std::optional<NumberedFrame>& first_decoded_frame() const { return first_decoded_frame_; }
  const std::optional<NumberedFrame>& substitute_frame() const { return substitute_frame_; }
  std::optional<std::uint32_t> largest_frame() const {
    return cache_.empty() ? std::nullopt : std::optional(cache_.rbegin()->first);
  }

 private:
  std::optional<NumberedFrame> nearest_earlier(std::uint32_t f, const std::optional<RetainedImage>& retained) const;
  void send_substitute(PendingFrameRequest& request, NumberedFrame frame);

  std::map<std::uint32_t, NumberedFrame> cache_;
  std::uint64_t cache_bytes_ = 0;
  GapMap gap_map_;  // at most 64 entries; the narrowest, lowest gap goes first
  std::optional<NumberedFrame> recent_frame_;
  std::optional<NumberedFrame> first_decoded_frame_;
  std::optional<NumberedFrame> substitute_frame_;
};

// Sends a clone of the frame; a requester that has gone swallows it.
void send_frame(PendingFrameRequest& request, const NumberedFrame& frame);

}  // namespace rix::decoder::avassetreader
