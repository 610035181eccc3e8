#pragma once
// Frames of one format and size from a pool with a ceiling: at most
// `max_frames` frames and `max_bytes` bytes of pixels are out at a time (at
// least one frame is always allowed). When the ceiling is reached, try_get
// answers none instead of allocating, so a producer that outruns its consumer
// drops frames rather than growing memory. Buffers return to the pool when the
// last frame referring to them goes, even after the pool itself is gone.

#include <cstddef>
#include <memory>
#include <optional>

#include "rix/media_frame/frame.h"

namespace rix::media_frame {

class BoundedFramePool {
 public:
  static Result<BoundedFramePool> create(AVPixelFormat format, int width, int height, std::size_t max_frames,
                                         std::size_t max_bytes);
  BoundedFramePool(BoundedFramePool&&) noexcept = default;
  BoundedFramePool& operator=(BoundedFramePool&&) noexcept = default;
  ~BoundedFramePool();

  // A frame whose pixels are undefined, or none at the ceiling.
  std::optional<Frame> try_get();

  AVPixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Frames the ceiling allows, and how many are out now.
  std::size_t capacity() const;
  std::size_t in_use() const;
  std::size_t frame_bytes() const { return frame_bytes_; }

  struct State;

 private:
  BoundedFramePool() = default;
  std::shared_ptr<State> state_;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  std::size_t frame_bytes_ = 0;
};

}  // namespace rix::media_frame
