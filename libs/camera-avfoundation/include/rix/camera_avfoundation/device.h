#pragma once
// One opened camera, whatever stands behind it (a V4L2 node or the in-process
// test camera): its formats, the format and frame interval it is set to, and
// the buffers it streams. A device is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rix/base/error.h"
#include "rix/camera_avfoundation/sample_buffer.h"

namespace rix::camera_avfoundation {

// A frame interval in seconds, numerator / denominator (V4L2's v4l2_fract).
struct Fraction {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const Fraction&, const Fraction&) = default;
};

// One pixel format at one frame size, with the frame intervals the device
// offers for it (its "frame-rate ranges", fastest first as listed).
struct NativeFormat {
  std::uint32_t code = 0;  // V4L2 pixel-format code
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Fraction> intervals;
  friend bool operator==(const NativeFormat&, const NativeFormat&) = default;
};

// The maximum rate of an interval: denominator / numerator in 32-bit floats;
// 0 for a zero numerator.
float rate_of(Fraction interval);

// What a wait for the next buffer gives: a buffer, nothing yet (time-out or a
// buffer that could not be kept), or the device failing (gone, unplugged).
struct NextBuffer {
  std::optional<SampleBuffer> buffer;
  // Buffers the device reports lost before this one (sequence gaps), and the
  // buffers we could not keep because the pool was at its ceiling.
  std::uint32_t dropped = 0;
  const char* drop_reason = nullptr;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Result<std::vector<NativeFormat>> formats() = 0;
  // Sets the pixel format and size (fails with the driver's error).
  virtual Status set_format(std::uint32_t code, std::uint32_t width, std::uint32_t height) = 0;
  // Sets the frame interval; fails when the driver refuses it.
  virtual Status set_frame_interval(Fraction interval) = 0;
  // Allocates and queues the buffers and starts streaming.
  virtual Status start() = 0;
  // Waits at most `limit` for the next buffer; an error when the device has
  // failed (it then stays failed).
  virtual Result<NextBuffer> next(std::chrono::milliseconds limit) = 0;
  // Stops streaming and releases the buffers. May block on a stuck device;
  // callers bound it.
  virtual void stop() = 0;
};

}  // namespace rix::camera_avfoundation
