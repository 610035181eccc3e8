#include "rix/enc_ffmpeg/video/videotoolbox_hw.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace rix::enc_ffmpeg::video::videotoolbox_hw {

std::string HwFramesError::display() const {
  switch (kind_) {
    case Kind::DeviceCreate: return "Failed to create VideoToolbox hardware device context";
    case Kind::FramesAlloc: return "Failed to allocate VideoToolbox hardware frames context";
    case Kind::FramesInit:
      return fmt::format("Failed to initialize VideoToolbox hardware frames context: {}",
                         media_info::ffmpeg_error_text(code_));
    case Kind::Wrap: return "Failed to wrap CVPixelBuffer into an AVFrame";
  }
  return {};
}

AVPixelFormat VideoToolboxHwFrames::hw_format() const { return AV_PIX_FMT_VAAPI; }

Result<std::shared_ptr<VideoToolboxHwFrames>, HwFramesError> VideoToolboxHwFrames::create(int width, int height) {
  std::shared_ptr<VideoToolboxHwFrames> pool(new VideoToolboxHwFrames());
  if (av_hwdevice_ctx_create(&pool->device_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0 ||
      pool->device_ == nullptr)
    return std::unexpected(HwFramesError::Kind::DeviceCreate);
  pool->frames_ = av_hwframe_ctx_alloc(pool->device_);
  if (pool->frames_ == nullptr) return std::unexpected(HwFramesError::Kind::FramesAlloc);
  auto* ctx = reinterpret_cast<AVHWFramesContext*>(pool->frames_->data);
  ctx->format = AV_PIX_FMT_VAAPI;
  ctx->sw_format = AV_PIX_FMT_NV12;
  ctx->width = width;
  ctx->height = height;
  ctx->initial_pool_size = 8;
  if (const int ret = av_hwframe_ctx_init(pool->frames_); ret < 0)
    return std::unexpected(HwFramesError(HwFramesError::Kind::FramesInit, ret));
  pool->width_ = width;
  pool->height_ = height;
  return pool;
}

VideoToolboxHwFrames::~VideoToolboxHwFrames() {
  av_buffer_unref(&frames_);
  av_buffer_unref(&device_);
}

Result<FramePtr, FfmpegError> VideoToolboxHwFrames::upload(const AVFrame& software) const {
  FramePtr frame(av_frame_alloc());
  if (!frame) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  if (const int ret = av_hwframe_get_buffer(frames_, frame.get(), 0); ret < 0) return std::unexpected(FfmpegError{ret});
  if (const int ret = av_hwframe_transfer_data(frame.get(), &software, 0); ret < 0)
    return std::unexpected(FfmpegError{ret});
  if (const int ret = av_frame_copy_props(frame.get(), &software); ret < 0) return std::unexpected(FfmpegError{ret});
  return frame;
}

Result<FramePtr, HwFramesError> VideoToolboxHwFrames::wrap_pixel_buffer(const media_frame::Frame* pixel_buffer) const {
  if (pixel_buffer == nullptr || pixel_buffer->empty()) return std::unexpected(HwFramesError::Kind::Wrap);
  auto uploaded = upload(*pixel_buffer->av());
  if (!uploaded) return std::unexpected(HwFramesError::Kind::Wrap);
  FramePtr frame = std::move(*uploaded);
  // The captured frame lives as long as the surface made from it.
  if (pixel_buffer->av()->buf[0] != nullptr) {
    av_buffer_unref(&frame->opaque_ref);
    frame->opaque_ref = av_buffer_ref(pixel_buffer->av()->buf[0]);
    if (frame->opaque_ref == nullptr) return std::unexpected(HwFramesError::Kind::Wrap);
  }
  frame->width = width_;
  frame->height = height_;
  return frame;
}

}  // namespace rix::enc_ffmpeg::video::videotoolbox_hw
