// V4L2 capture: formats from the format, frame-size and frame-interval
// enumerations; S_FMT and S_PARM; mmap buffers that are copied into pooled
// memory as soon as they are dequeued and requeued at once.

#include "rix/camera_avfoundation/v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

namespace rix::camera_avfoundation {
namespace {

class SystemIo final : public V4l2Io {
 public:
  int open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int r = 0;
    do {
      r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  void* mmap(std::size_t length, int fd, std::int64_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int poll(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    return r < 0 && errno == EINTR ? 0 : r;
  }
};

constexpr std::uint32_t kBufferCount = 4;
// Pooled copies a capture may have out at once (consumers holding on to them
// make later buffers drop rather than memory grow).
constexpr std::size_t kPooledBuffers = 8;

std::string bounded(const __u8* text, std::size_t size) {
  const auto* chars = reinterpret_cast<const char*>(text);
  return std::string(chars, std::find(chars, chars + size, '\0'));
}

class V4l2Device final : public Device {
 public:
  V4l2Device(std::shared_ptr<V4l2Io> io, int fd, std::string path)
      : io_(std::move(io)), fd_(fd), path_(std::move(path)) {}
  ~V4l2Device() override {
    stop();
    if (fd_ >= 0) io_->close(fd_);
  }

  Result<std::vector<NativeFormat>> formats() override {
    std::vector<NativeFormat> out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; io_->ioctl(fd_, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
      v4l2_frmsizeenum size{};
      size.pixel_format = desc.pixelformat;
      for (size.index = 0; io_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
        NativeFormat f{desc.pixelformat,
                       discrete ? size.discrete.width : size.stepwise.max_width,
                       discrete ? size.discrete.height : size.stepwise.max_height,
                       {}};
        v4l2_frmivalenum ival{};
        ival.pixel_format = f.code;
        ival.width = f.width;
        ival.height = f.height;
        for (ival.index = 0; io_->ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
          if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            f.intervals.push_back({ival.discrete.numerator, ival.discrete.denominator});
          } else {
            // A continuous or stepwise range: its fastest end.
            f.intervals.push_back({ival.stepwise.min.numerator, ival.stepwise.min.denominator});
            break;
          }
        }
        out.push_back(std::move(f));
        if (!discrete) break;
      }
    }
    if (desc.index == 0 && errno != EINVAL)
      return std::unexpected(errno_error(fmt::format("listing the formats of {}", path_)));
    return out;
  }

  Status set_format(std::uint32_t code, std::uint32_t width, std::uint32_t height) override {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.pixelformat = code;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (io_->ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return std::unexpected(errno_error("VIDIOC_S_FMT"));
    return {};
  }

  Status set_frame_interval(Fraction interval) override {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {interval.numerator, interval.denominator};
    if (io_->ioctl(fd_, VIDIOC_S_PARM, &parm) != 0) return std::unexpected(errno_error("VIDIOC_S_PARM"));
    return {};
  }

  Status start() override {
    // What the device will deliver: the format set before, or its default.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_->ioctl(fd_, VIDIOC_G_FMT, &fmt) != 0) return std::unexpected(errno_error("VIDIOC_G_FMT"));
    code_ = fmt.fmt.pix.pixelformat;
    width_ = fmt.fmt.pix.width;
    height_ = fmt.fmt.pix.height;
    bytes_per_line_ = fmt.fmt.pix.bytesperline;
    if (width_ == 0 || height_ == 0 || fmt.fmt.pix.sizeimage == 0)
      return fail("The camera reports an empty picture format", ErrorKind::Unsupported);

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (io_->ioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return std::unexpected(errno_error("VIDIOC_REQBUFS"));
    if (req.count == 0) return fail("The camera gave no capture buffers", ErrorKind::Unsupported);
    requested_ = true;
    std::size_t largest = fmt.fmt.pix.sizeimage;
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (io_->ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return std::unexpected(errno_error("VIDIOC_QUERYBUF"));
      void* p = io_->mmap(buf.length, fd_, buf.m.offset);
      if (p == nullptr) return std::unexpected(errno_error("mmap"));
      mapped_.push_back({static_cast<std::uint8_t*>(p), buf.length});
      largest = std::max<std::size_t>(largest, buf.length);
      if (io_->ioctl(fd_, VIDIOC_QBUF, &buf) != 0) return std::unexpected(errno_error("VIDIOC_QBUF"));
    }
    pool_ = RIX_TRY(SampleBufferPool::create(largest, kPooledBuffers, kPooledBuffers * largest));
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_->ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return std::unexpected(errno_error("VIDIOC_STREAMON"));
    streaming_ = true;
    return {};
  }

  Result<NextBuffer> next(std::chrono::milliseconds limit) override {
    if (!streaming_) return fail("The camera is not streaming");
    const int ready = io_->poll(fd_, static_cast<int>(limit.count()));
    if (ready < 0) return std::unexpected(errno_error("waiting for a camera buffer"));
    if (ready == 0) return NextBuffer{};
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (io_->ioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
      if (errno == EAGAIN) return NextBuffer{};
      return std::unexpected(errno_error("VIDIOC_DQBUF"));
    }
    NextBuffer out;
    if (have_sequence_ && buf.sequence > last_sequence_ + 1) {
      out.dropped = buf.sequence - last_sequence_ - 1;
      out.drop_reason = "sequence gap";
    }
    have_sequence_ = true;
    last_sequence_ = buf.sequence;
    if (buf.index < mapped_.size()) {
      const auto& m = mapped_[buf.index];
      const std::size_t used = std::min<std::size_t>(buf.bytesused, m.length);
      const bool corrupt = (buf.flags & V4L2_BUF_FLAG_ERROR) != 0;
      std::optional<std::uint64_t> pts;
      if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        pts = static_cast<std::uint64_t>(buf.timestamp.tv_sec) * 1'000'000'000ULL +
              static_cast<std::uint64_t>(buf.timestamp.tv_usec) * 1000ULL;
      }
      std::optional<SampleBuffer> copy;
      if (!corrupt)
        copy = copy_into_pool(*pool_, std::span<const std::uint8_t>(m.data, used), code_, static_cast<int>(width_),
                              static_cast<int>(height_), plane_layout(code_, width_, height_, bytes_per_line_, used),
                              pts, buf.sequence);
      if (copy) {
        out.buffer = std::move(copy);
      } else {
        ++out.dropped;
        out.drop_reason = corrupt ? "corrupted buffer" : "buffer pool full";
      }
    }
    // Back to the driver at once: the picture now lives in the pool.
    if (io_->ioctl(fd_, VIDIOC_QBUF, &buf) != 0) return std::unexpected(errno_error("VIDIOC_QBUF"));
    return out;
  }

  void stop() override {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (const auto& m : mapped_) io_->munmap(m.data, m.length);
    mapped_.clear();
    if (requested_) {
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      io_->ioctl(fd_, VIDIOC_REQBUFS, &req);
      requested_ = false;
    }
  }

 private:
  struct Mapped {
    std::uint8_t* data;
    std::size_t length;
  };
  std::shared_ptr<V4l2Io> io_;
  int fd_;
  std::string path_;
  std::vector<Mapped> mapped_;
  std::optional<SampleBufferPool> pool_;
  std::uint32_t code_ = 0, width_ = 0, height_ = 0;
  std::size_t bytes_per_line_ = 0;
  bool requested_ = false;
  bool streaming_ = false;
  bool have_sequence_ = false;
  std::uint32_t last_sequence_ = 0;
};

}  // namespace

float rate_of(Fraction interval) {
  if (interval.numerator == 0) return 0;
  return static_cast<float>(interval.denominator) / static_cast<float>(interval.numerator);
}

std::shared_ptr<V4l2Io> system_v4l2_io() {
  static const auto io = std::make_shared<SystemIo>();
  return io;
}

Result<V4l2Identity> query_v4l2(V4l2Io& io, const std::string& path) {
  const int fd = io.open(path);
  if (fd < 0) return std::unexpected(errno_error(fmt::format("opening {}", path)));
  v4l2_capability cap{};
  const int r = io.ioctl(fd, VIDIOC_QUERYCAP, &cap);
  const int err = errno;
  io.close(fd);
  if (r != 0) return std::unexpected(errno_error(fmt::format("querying {}", path), err));
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  return V4l2Identity{bounded(cap.card, sizeof cap.card), (caps & V4L2_CAP_VIDEO_CAPTURE) != 0};
}

Result<std::unique_ptr<Device>> open_v4l2(std::shared_ptr<V4l2Io> io, const std::string& path) {
  const int fd = io->open(path);
  if (fd < 0) return std::unexpected(errno_error(fmt::format("opening {}", path)));
  return std::unique_ptr<Device>(std::make_unique<V4l2Device>(std::move(io), fd, path));
}

}  // namespace rix::camera_avfoundation
