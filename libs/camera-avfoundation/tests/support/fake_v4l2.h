#pragma once
// A scripted fake of the V4L2 system-call layer: it answers the enumerations,
// format and parameter calls from its script and replays a list of dequeued
// buffers (or device errors), so device code runs exactly the calls it makes
// on a real node.

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rix/camera_avfoundation/v4l2.h"

namespace rix::camera_avfoundation::testing {

namespace cav = rix::camera_avfoundation;

struct Dequeue {
  int error = 0;  // errno of DQBUF, or 0
  std::uint32_t bytes = 0;
  std::uint32_t sequence = 0;
  std::uint64_t usec = 0;
  std::uint8_t fill = 0;
  std::uint32_t flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
};

class FakeIo final : public cav::V4l2Io {
 public:
  // Script.
  std::vector<cav::NativeFormat> formats;
  std::uint32_t width = 4, height = 2, code = cav::kYUYV, bytes_per_line = 8, size_image = 16;
  std::uint32_t buffers = 3;
  std::deque<Dequeue> dequeues;
  int s_parm_errno = 0;
  bool capture = true;
  // Record.
  std::vector<std::string> calls;
  int queued = 0;
  v4l2_fract parm{};

  int open(const std::string& path) override {
    if (path == "/gone") {
      errno = ENOENT;
      return -1;
    }
    return 7;
  }
  int close(int) override { return 0; }
  void* mmap(std::size_t length, int, std::int64_t offset) override {
    auto& m = memory_[offset];
    m.assign(length, 0);
    return m.data();
  }
  int munmap(void*, std::size_t) override {
    calls.push_back("munmap");
    return 0;
  }
  int poll(int, int timeout_ms) override {
    if (!dequeues.empty()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 5)));
    return 0;
  }

  int ioctl(int, unsigned long request, void* arg) override {
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::strcpy(reinterpret_cast<char*>(cap->card), "Fake Cam");
        cap->capabilities = capture ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_VIDEO_OUTPUT;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        std::vector<std::uint32_t> codes;
        for (const auto& f : formats)
          if (std::find(codes.begin(), codes.end(), f.code) == codes.end()) codes.push_back(f.code);
        if (d->index >= codes.size()) return fail(EINVAL);
        d->pixelformat = codes[d->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        auto of = of_code(s->pixel_format);
        if (s->index >= of.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {of[s->index].width, of[s->index].height};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        for (const auto& f : formats) {
          if (f.code != i->pixel_format || f.width != i->width || f.height != i->height) continue;
          if (i->index >= f.intervals.size()) return fail(EINVAL);
          i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          i->discrete = {f.intervals[i->index].numerator, f.intervals[i->index].denominator};
          return 0;
        }
        return fail(EINVAL);
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        calls.push_back("S_FMT " + cav::code_text(f->fmt.pix.pixelformat));
        code = f->fmt.pix.pixelformat;
        width = f->fmt.pix.width;
        height = f->fmt.pix.height;
        return 0;
      }
      case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        f->fmt.pix.pixelformat = code;
        f->fmt.pix.width = width;
        f->fmt.pix.height = height;
        f->fmt.pix.bytesperline = bytes_per_line;
        f->fmt.pix.sizeimage = size_image;
        return 0;
      }
      case VIDIOC_S_PARM: {
        if (s_parm_errno != 0) return fail(s_parm_errno);
        parm = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        calls.push_back("REQBUFS " + std::to_string(r->count));
        if (r->count != 0) r->count = buffers;
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = size_image;
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF: ++queued; return 0;
      case VIDIOC_DQBUF: {
        if (dequeues.empty()) return fail(EAGAIN);
        auto d = dequeues.front();
        dequeues.pop_front();
        if (d.error != 0) return fail(d.error);
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = d.sequence % buffers;
        b->bytesused = d.bytes;
        b->sequence = d.sequence;
        b->flags = d.flags;
        b->timestamp.tv_sec = static_cast<time_t>(d.usec / 1'000'000);
        b->timestamp.tv_usec = static_cast<suseconds_t>(d.usec % 1'000'000);
        std::memset(memory_[b->index * 4096].data(), d.fill, memory_[b->index * 4096].size());
        --queued;
        return 0;
      }
      case VIDIOC_STREAMON: calls.push_back("STREAMON"); return 0;
      case VIDIOC_STREAMOFF: calls.push_back("STREAMOFF"); return 0;
      default: return fail(ENOTTY);
    }
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  std::vector<cav::NativeFormat> of_code(std::uint32_t c) const {
    std::vector<cav::NativeFormat> out;
    for (const auto& f : formats)
      if (f.code == c) out.push_back(f);
    return out;
  }
  std::map<std::int64_t, std::vector<std::uint8_t>> memory_;
};

}  // namespace rix::camera_avfoundation::testing
