#pragma once
// V4L2 cameras behind a thin wrapper of the system calls they need (open,
// ioctl, mmap, poll), so that the device code runs against a scripted fake
// in tests exactly as against /dev/video<N>.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rix/camera_avfoundation/device.h"

namespace rix::camera_avfoundation {

// Each call returns what the system call returns and sets errno on failure.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int open(const std::string& path) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // nullptr on failure.
  virtual void* mmap(std::size_t length, int fd, std::int64_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  // >0: readable (or in error, which the next ioctl reports), 0: time-out.
  virtual int poll(int fd, int timeout_ms) = 0;
};

std::shared_ptr<V4l2Io> system_v4l2_io();

// What a node says about itself.
struct V4l2Identity {
  std::string card;  // the driver's name for the device
  bool capture = false;
};
Result<V4l2Identity> query_v4l2(V4l2Io& io, const std::string& path);

// Opens a node for capture (buffers through mmap).
Result<std::unique_ptr<Device>> open_v4l2(std::shared_ptr<V4l2Io> io, const std::string& path);

}  // namespace rix::camera_avfoundation
