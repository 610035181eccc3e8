#pragma once
// One camera sample buffer as an FFmpeg video frame that owns its pixels.
// Formats FFmpeg knows are copied plane by plane without conversion (NV12
// with limited range); MJPEG is decoded with a decoder kept per thread; a few
// other formats go through a per-thread scaler to RGBA. Every plane read is
// checked against the bytes the device filled.

#include <cstdint>
#include <expected>
#include <string>

#include "rix/camera_avfoundation/sample_buffer.h"
#include "rix/media_frame/frame.h"

namespace rix::camera_ffmpeg {

struct SampleBufferConversionError {
  enum class Kind {
    NoImageBuffer,      // no picture: zero size or no planes
    UnsupportedFormat,  // a code with neither a copy, a decoder nor a fallback
    TooFewPlanes,       // needed 3, found fewer
    PlaneOutOfBounds,   // the filled bytes end before a plane's rows do
    DecodeFailed,       // the compressed picture did not decode
    FallbackFailed,     // "Failed to create scaler: {}" / "Conversion failed: {}"
  };
  Kind kind;
  std::string format;  // the four-character code
  std::string message;
  std::size_t needed = 0;
  std::size_t found = 0;

  std::string display() const;
};

std::expected<media_frame::Frame, SampleBufferConversionError> sample_buf_as_ffmpeg(
    const camera_avfoundation::SampleBuffer& buffer);

}  // namespace rix::camera_ffmpeg
