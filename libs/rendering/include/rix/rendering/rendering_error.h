#pragma once
// The error of the renderer core and of the render loops that use it. Each
// variant has its display text; some carry the text of a lower layer.

#include <cstdint>
#include <string>

#include "rix/base/error.h"

namespace rix::rendering {

class RenderingError {
 public:
  enum class Kind : std::uint8_t {
    NoAdapter,
    OverlaysNeedOrdinaryEditor,
    NoSegments,
    DeviceRequestFailed,
    BufferMappingWaitFailed,
    BufferMappingFailed,
    FrameChannelClosed,
    Nv12FrameChannelClosed,
    ImageLoadFailed,
    DevicePollFailed,
    DisplayFrameUploadFailed,
    PreviewSurfaceFailed,
    CameraBlurUnavailable,
    FramesUndecodable,
  };

  static RenderingError no_adapter() { return {Kind::NoAdapter, {}}; }
  static RenderingError overlays_need_ordinary_editor() { return {Kind::OverlaysNeedOrdinaryEditor, {}}; }
  static RenderingError no_segments() { return {Kind::NoSegments, {}}; }
  // The GPU layer's own text of the refused device request.
  static RenderingError device_request_failed(std::string gpu_text) {
    return {Kind::DeviceRequestFailed, std::move(gpu_text)};
  }
  static RenderingError buffer_mapping_wait_failed() { return {Kind::BufferMappingWaitFailed, {}}; }
  static RenderingError buffer_mapping_failed() { return {Kind::BufferMappingFailed, {}}; }
  static RenderingError frame_channel_closed() { return {Kind::FrameChannelClosed, {}}; }
  static RenderingError nv12_frame_channel_closed() { return {Kind::Nv12FrameChannelClosed, {}}; }
  static RenderingError image_load_failed(std::string reason) { return {Kind::ImageLoadFailed, std::move(reason)}; }
  // The reason a GPU poll failed (a time-out, a lost device).
  static RenderingError device_poll_failed(std::string reason) { return {Kind::DevicePollFailed, std::move(reason)}; }
  static RenderingError display_frame_upload_failed(std::uint64_t frame, double recording_time) {
    return {Kind::DisplayFrameUploadFailed, std::to_string(frame) + "\n" + format_time(recording_time)};
  }
  static RenderingError preview_surface_failed(std::string reason) {
    return {Kind::PreviewSurfaceFailed, std::move(reason)};
  }
  static RenderingError camera_blur_unavailable() { return {Kind::CameraBlurUnavailable, {}}; }
  static RenderingError frames_undecodable() { return {Kind::FramesUndecodable, {}}; }

  Kind kind() const { return kind_; }
  std::string display() const;
  // As a plain error (kinds: TimedOut for the mapping wait, Io for a failed
  // poll, NotFound for no adapter, Other otherwise).
  Error to_error() const;

 private:
  RenderingError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static std::string format_time(double seconds);
  Kind kind_;
  std::string detail_;
};

}  // namespace rix::rendering
