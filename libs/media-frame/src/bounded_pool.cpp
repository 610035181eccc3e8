#include "rix/media_frame/bounded_pool.h"

#include "tsan_buffers.h"

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace rix::media_frame {

struct BoundedFramePool::State {
  std::mutex mutex;
  std::vector<std::uint8_t*> free;
  std::size_t out = 0;
  std::size_t capacity = 0;
  std::size_t block = 0;
  bool closed = false;

  ~State() {
    for (std::uint8_t* p : free) av_free(p);
  }
};

namespace {

constexpr int kAlign = 32;

struct Return {
  std::shared_ptr<BoundedFramePool::State> state;
};

// The buffer's free callback: back to the free list, or freed when the pool
// has closed.
void give_back(void* opaque, std::uint8_t* data) {
  auto* ret = static_cast<Return*>(opaque);
  detail::take_buffer(data);
  {
    std::lock_guard lock(ret->state->mutex);
    --ret->state->out;
    if (!ret->state->closed) {
      ret->state->free.push_back(data);
      data = nullptr;
    }
  }
  av_free(data);
  delete ret;
}

}  // namespace

Result<BoundedFramePool> BoundedFramePool::create(AVPixelFormat format, int width, int height, std::size_t max_frames,
                                                  std::size_t max_bytes) {
  const int size = av_image_get_buffer_size(format, width, height, kAlign);
  if (size <= 0) return failf("Invalid frame pool format or size {}x{}", width, height);
  BoundedFramePool pool;
  pool.state_ = std::make_shared<State>();
  pool.format_ = format;
  pool.width_ = width;
  pool.height_ = height;
  pool.frame_bytes_ = static_cast<std::size_t>(size);
  pool.state_->block = static_cast<std::size_t>(size) + kAlign;
  pool.state_->capacity = std::max<std::size_t>(1, std::min(max_frames, max_bytes / pool.state_->block));
  return pool;
}

BoundedFramePool::~BoundedFramePool() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (std::uint8_t* p : state_->free) av_free(p);
  state_->free.clear();
}

std::size_t BoundedFramePool::capacity() const { return state_ ? state_->capacity : 0; }

std::size_t BoundedFramePool::in_use() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->out;
}

std::optional<Frame> BoundedFramePool::try_get() {
  if (!state_) return std::nullopt;
  std::uint8_t* data = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->out >= state_->capacity) return std::nullopt;
    if (!state_->free.empty()) {
      data = state_->free.back();
      state_->free.pop_back();
    }
    ++state_->out;
  }
  if (data == nullptr) data = static_cast<std::uint8_t*>(av_malloc(state_->block));
  auto* ret = data != nullptr ? new Return{state_} : nullptr;
  AVBufferRef* buf = data != nullptr ? av_buffer_create(data, state_->block, give_back, ret, 0) : nullptr;
  AVFrame* f = buf != nullptr ? av_frame_alloc() : nullptr;
  if (f == nullptr) {
    if (buf != nullptr) {
      av_buffer_unref(&buf);  // gives the block back
    } else {
      delete ret;
      av_free(data);
      std::lock_guard lock(state_->mutex);
      --state_->out;
    }
    return std::nullopt;
  }
  f->buf[0] = buf;
  f->format = format_;
  f->width = width_;
  f->height = height_;
  const auto addr = reinterpret_cast<std::uintptr_t>(buf->data);
  std::uint8_t* base = buf->data + ((kAlign - addr % kAlign) % kAlign);
  av_image_fill_arrays(f->data, f->linesize, base, format_, width_, height_, kAlign);
  return Frame(f);
}

}  // namespace rix::media_frame
