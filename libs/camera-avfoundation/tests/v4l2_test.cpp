// The V4L2 device against a scripted fake of the system-call layer: the fake
// answers the enumerations, format and parameter calls from its script and
// replays a list of dequeued buffers (or device errors), so the device code
// runs exactly the calls it makes on a real node.

#include "rix/camera_avfoundation/v4l2.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "rix/test_support/result.h"

namespace {

namespace cav = rix::camera_avfoundation;
using namespace std::chrono_literals;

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
  int poll(int, int) override { return dequeues.empty() ? 0 : 1; }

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

TEST(V4l2, FormatsComeFromTheThreeEnumerations) {
  auto io = std::make_shared<FakeIo>();
  io->formats = {{cav::kYUYV, 640, 480, {{1, 30}, {1, 15}}},
                 {cav::kYUYV, 1280, 720, {{1, 10}}},
                 {cav::kMJPG, 1920, 1080, {{1001, 30000}}}};
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK_AND_ASSIGN(auto formats, device->formats());
  EXPECT_EQ(formats, io->formats);
  EXPECT_NEAR(cav::rate_of(formats[2].intervals[0]), 29.97F, 0.001F);
}

TEST(V4l2, IdentityAndMissingNodes) {
  FakeIo io;
  ASSERT_OK_AND_ASSIGN(auto id, cav::query_v4l2(io, "/dev/video0"));
  EXPECT_EQ(id.card, "Fake Cam");
  EXPECT_TRUE(id.capture);
  io.capture = false;
  EXPECT_FALSE(cav::query_v4l2(io, "/dev/video0")->capture);
  EXPECT_THAT(cav::query_v4l2(io, "/gone"), IsErrorOfKind(rix::ErrorKind::NotFound));
}

TEST(V4l2, BuffersAreCopiedRequeuedAndStampedOnTheMonotonicClock) {
  auto io = std::make_shared<FakeIo>();
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK(device->set_format(cav::kYUYV, 4, 2));
  ASSERT_OK(device->set_frame_interval({1, 30}));
  EXPECT_EQ(io->parm.denominator, 30u);
  ASSERT_OK(device->start());
  EXPECT_EQ(io->queued, 3);

  io->dequeues = {{0, 16, 0, 1'500'000, 0x11},
                  {0, 16, 3, 1'600'000, 0x22},
                  {0, 16, 4, 0, 0x33, V4L2_BUF_FLAG_TIMESTAMP_COPY},
                  {0, 16, 5, 0, 0, V4L2_BUF_FLAG_ERROR}};
  ASSERT_OK_AND_ASSIGN(auto first, device->next(10ms));
  ASSERT_TRUE(first.buffer);
  EXPECT_EQ(first.buffer->pts_ns(), 1'500'000'000u);
  EXPECT_EQ(first.buffer->bytes()[0], 0x11);
  EXPECT_EQ(first.buffer->plane(0).bytes_per_row, 8u);
  EXPECT_EQ(io->queued, 3);  // requeued at once

  ASSERT_OK_AND_ASSIGN(auto gap, device->next(10ms));
  EXPECT_EQ(gap.dropped, 2u);
  EXPECT_STREQ(gap.drop_reason, "sequence gap");
  // The first copy is untouched by the device reusing its buffer.
  EXPECT_EQ(first.buffer->bytes()[0], 0x11);

  ASSERT_OK_AND_ASSIGN(auto copied_time, device->next(10ms));
  EXPECT_EQ(copied_time.buffer->pts_ns(), std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto corrupt, device->next(10ms));
  EXPECT_FALSE(corrupt.buffer);
  EXPECT_EQ(corrupt.dropped, 1u);
  ASSERT_OK_AND_ASSIGN(auto none, device->next(10ms));
  EXPECT_FALSE(none.buffer);

  device->stop();
  EXPECT_EQ(io->calls, (std::vector<std::string>{"S_FMT YUYV", "REQBUFS 4", "STREAMON", "STREAMOFF", "munmap", "munmap",
                                                 "munmap", "REQBUFS 0"}));
}

TEST(V4l2, AVanishedDeviceFailsTheWaitAndShortBuffersStayInBounds) {
  auto io = std::make_shared<FakeIo>();
  io->code = cav::kNV12;
  io->width = 5;
  io->height = 3;
  io->bytes_per_line = 5;
  io->size_image = 27;
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK(device->start());
  io->dequeues = {{0, 20, 0, 1}, {ENODEV}};
  ASSERT_OK_AND_ASSIGN(auto truncated, device->next(10ms));
  ASSERT_TRUE(truncated.buffer);
  EXPECT_TRUE(truncated.buffer->plane_data(0));
  EXPECT_FALSE(truncated.buffer->plane_data(1));
  auto gone = device->next(10ms);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_error(), ENODEV);
}

TEST(V4l2, ARefusedFrameIntervalIsAnError) {
  auto io = std::make_shared<FakeIo>();
  io->s_parm_errno = EINVAL;
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  EXPECT_THAT(device->set_frame_interval({1, 30}), IsErrorOfKind(rix::ErrorKind::InvalidInput));
}

}  // namespace
