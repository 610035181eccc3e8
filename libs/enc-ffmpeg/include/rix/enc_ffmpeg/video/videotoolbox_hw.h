#pragma once
// The hardware frame pool through which captured frames reach the hardware
// H.264 encoder. On this platform the device is VAAPI: a frame is uploaded
// into a pooled surface (the encoder cannot read our CPU frames directly), and
// the surface keeps a reference to the captured frame for its lifetime. Where
// no VAAPI device opens, creating the pool fails and owners use the software
// path.

#include <memory>
#include <string>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/media_frame/frame.h"

namespace rix::enc_ffmpeg::video::videotoolbox_hw {

class HwFramesError {
 public:
  enum class Kind { DeviceCreate, FramesAlloc, FramesInit, Wrap };
  HwFramesError(Kind kind, int code = 0) : kind_(kind), code_(code) {}  // NOLINT(google-explicit-constructor)
  Kind kind() const { return kind_; }
  int code() const { return code_; }
  std::string display() const;

 private:
  Kind kind_;
  int code_;
};

class VideoToolboxHwFrames {
 public:
  // A device context and an NV12 frames context of the given size.
  static Result<std::shared_ptr<VideoToolboxHwFrames>, HwFramesError> create(int width, int height);
  ~VideoToolboxHwFrames();
  VideoToolboxHwFrames(const VideoToolboxHwFrames&) = delete;
  VideoToolboxHwFrames& operator=(const VideoToolboxHwFrames&) = delete;

  // A hardware frame holding the pixel buffer's picture, of the pool's size,
  // with a reference to the pool's frames context; the pixel buffer stays
  // alive as long as the frame. A missing buffer is the wrap error.
  Result<FramePtr, HwFramesError> wrap_pixel_buffer(const media_frame::Frame* pixel_buffer) const;
  // A pooled surface holding a copy of an NV12 frame in memory (of at most
  // the pool's size), with the frame's pts and colour properties.
  Result<FramePtr, FfmpegError> upload(const AVFrame& software) const;

  AVBufferRef* device() const { return device_; }
  AVBufferRef* frames() const { return frames_; }
  int width() const { return width_; }
  int height() const { return height_; }
  AVPixelFormat hw_format() const;

 private:
  VideoToolboxHwFrames() = default;
  AVBufferRef* device_ = nullptr;
  AVBufferRef* frames_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace rix::enc_ffmpeg::video::videotoolbox_hw
