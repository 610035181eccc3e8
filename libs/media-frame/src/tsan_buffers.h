#pragma once
// ThreadSanitizer does not see libavutil's buffer reference counts (the
// library is not instrumented), so it cannot tell that a pooled block is back
// in the pool only after every frame that shared it let go: reading a frame on
// one thread and refilling its block on the capture thread after another
// thread dropped the last reference looks like a race. Each frame release
// publishes its buffers, and the pool's free callback takes them, which is the
// order the reference count really gives. Empty outside ThreadSanitizer.

extern "C" {
#include <libavutil/frame.h>
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace rix::media_frame::detail {

inline void publish_buffers(const AVFrame* f) {
#if defined(__SANITIZE_THREAD__)
  for (AVBufferRef* const* b = f->buf; b != f->buf + AV_NUM_DATA_POINTERS && *b != nullptr; ++b) {
    __tsan_release((*b)->data);
  }
#else
  (void)f;
#endif
}

inline void take_buffer(const void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(data));
#else
  (void)data;
#endif
}

}  // namespace rix::media_frame::detail
