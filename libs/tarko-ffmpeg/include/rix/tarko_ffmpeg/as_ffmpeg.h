#pragma once
// A captured screen frame copied into a new FFmpeg frame of its own, for the
// encoding paths that take codec frames: NV12 ('420v') and BGRA are copied
// row by row (visible bytes only) into 32-byte aligned planes. Every read is
// checked against the planes' extents; odd sizes copy the last chroma column
// and row too.

#include <cstdint>
#include <string>

#include "rix/base/error.h"
#include "rix/media_frame/frame.h"
#include "rix/tarko_vazuzozevturekit/capture.h"

namespace rix::tarko_ffmpeg {

struct AsFFmpegError {
  enum class Kind : std::uint8_t {
    UnsupportedFormat,  // `format` holds the four-character code
    BaseAddrLock,       // `status` holds the platform's status
    NoImageBuffer,
    // The planes are too small for the frame's size (or missing).
    InvalidLayout,
  };
  Kind kind = Kind::NoImageBuffer;
  std::uint32_t format = 0;
  int status = 0;

  std::string display() const;
};

Result<media_frame::Frame, AsFFmpegError> as_ffmpeg(const tarko_vazuzozevturekit::VideoFrame& frame);

}  // namespace rix::tarko_ffmpeg
