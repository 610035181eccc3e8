#pragma once
// A captured video frame shared by reference: copies of a Frame share the same
// pixel buffers (FFmpeg's reference counting), which go back to their pool
// when the last copy is gone. Frames carry their pixel format and size; a
// FramePool hands out frames of one format and size without allocating once
// it has warmed up.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "rix/base/error.h"

namespace rix::media_frame {

class Frame {
 public:
  Frame() = default;
  // Takes over an FFmpeg frame whose buffers are reference counted.
  explicit Frame(AVFrame* frame) : frame_(frame, Free{}) {}
  // A new reference to the same buffers (the pixels are not copied).
  Frame share() const;

  // A frame of its own buffers, 32-byte aligned.
  static Result<Frame> allocate(AVPixelFormat format, int width, int height);

  bool empty() const { return frame_ == nullptr; }
  int width() const { return frame_ ? frame_->width : 0; }
  int height() const { return frame_ ? frame_->height : 0; }
  AVPixelFormat format() const { return frame_ ? static_cast<AVPixelFormat>(frame_->format) : AV_PIX_FMT_NONE; }
  AVFrame* av() const { return frame_.get(); }
  // How many frames refer to the first buffer (0 for an empty frame).
  int buffer_refs() const;

 private:
  struct Free {
    void operator()(AVFrame* f) const noexcept;
  };
  std::shared_ptr<AVFrame> frame_;
};

// Frames of one format and size whose pixels live in pooled buffers.
class FramePool {
 public:
  static Result<std::shared_ptr<FramePool>> create(AVPixelFormat format, int width, int height);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  Result<Frame> get();
  AVPixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  FramePool() = default;
  AVBufferPool* pool_ = nullptr;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  int size_ = 0;
};

}  // namespace rix::media_frame
