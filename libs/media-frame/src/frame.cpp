#include "rix/media_frame/frame.h"

#include "tsan_buffers.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace rix::media_frame {
namespace {
constexpr int kAlign = 32;
}

void Frame::Free::operator()(AVFrame* f) const noexcept {
  if (f != nullptr) detail::publish_buffers(f);
  av_frame_free(&f);
}

Frame Frame::share() const {
  if (!frame_) return {};
  AVFrame* copy = av_frame_clone(frame_.get());
  return copy != nullptr ? Frame(copy) : Frame();
}

int Frame::buffer_refs() const {
  if (!frame_ || frame_->buf[0] == nullptr) return 0;
  return av_buffer_get_ref_count(frame_->buf[0]);
}

Result<Frame> Frame::allocate(AVPixelFormat format, int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return fail("Failed to allocate frame");
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, kAlign) < 0) {
    av_frame_free(&f);
    return failf("Failed to allocate {}x{} frame buffers", width, height);
  }
  return Frame(f);
}

Result<std::shared_ptr<FramePool>> FramePool::create(AVPixelFormat format, int width, int height) {
  const int size = av_image_get_buffer_size(format, width, height, kAlign);
  if (size <= 0) return failf("Invalid frame pool format or size {}x{}", width, height);
  std::shared_ptr<FramePool> pool(new FramePool());
  pool->pool_ = av_buffer_pool_init(static_cast<std::size_t>(size) + kAlign, nullptr);
  if (pool->pool_ == nullptr) return fail("Failed to create frame pool");
  pool->format_ = format;
  pool->width_ = width;
  pool->height_ = height;
  pool->size_ = size;
  return pool;
}

FramePool::~FramePool() { av_buffer_pool_uninit(&pool_); }

Result<Frame> FramePool::get() {
  AVBufferRef* buf = av_buffer_pool_get(pool_);
  if (buf == nullptr) return fail("Failed to take a buffer from the frame pool");
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) {
    av_buffer_unref(&buf);
    return fail("Failed to allocate frame");
  }
  f->buf[0] = buf;
  f->format = format_;
  f->width = width_;
  f->height = height_;
  // Align the first plane inside the pooled block.
  const auto addr = reinterpret_cast<std::uintptr_t>(buf->data);
  std::uint8_t* base = buf->data + ((kAlign - addr % kAlign) % kAlign);
  if (av_image_fill_arrays(f->data, f->linesize, base, format_, width_, height_, kAlign) < 0) {
    av_frame_free(&f);
    return fail("Failed to lay out pooled frame");
  }
  return Frame(f);
}

}  // namespace rix::media_frame
