#pragma once
// The step that hands a captured frame to the out-of-process path's encoder:
// the captured frame's pixels become the content of the encoder's input
// frame. Frames move by reference (the captured buffers are shared, never
// copied); the step checks that the captured frame has the format and size
// the encoder was opened for, so that nothing reads or writes past a plane.

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "rix/base/error.h"
#include "rix/media_frame/frame.h"

namespace rix::recording::output_pipeline::macos_frame_convert {

class FillFrameError {
 public:
  enum class Kind { UnsupportedFormat, NoImageBuffer, SizeMismatch };
  static FillFrameError unsupported_format(std::string format) { return {Kind::UnsupportedFormat, std::move(format)}; }
  static FillFrameError no_image_buffer() { return {Kind::NoImageBuffer, {}}; }
  static FillFrameError size_mismatch(std::string sizes) { return {Kind::SizeMismatch, std::move(sizes)}; }

  Kind kind() const { return kind_; }
  // The variant and its value: UnsupportedFormat("yuvj420p"), NoImageBuffer,
  // SizeMismatch("640x480 into 320x240").
  std::string debug() const;

 private:
  FillFrameError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
};

// The encoder-side frame format for a capture format: UYVY422 and BGRA stay,
// anything else is taken as NV12.
AVPixelFormat slot_format_for(AVPixelFormat capture_format);

// Makes `frame` (format, width and height set by the caller; any earlier
// content is released) refer to the pixels of `sample`. The sample must be
// UYVY422, BGRA or NV12, in the frame's format and size.
Result<void, FillFrameError> fill_frame_from_sample_buf(const media_frame::Frame& sample, AVFrame& frame);

}  // namespace rix::recording::output_pipeline::macos_frame_convert
