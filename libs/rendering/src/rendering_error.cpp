#include "rix/rendering/rendering_error.h"

#include <fmt/format.h>

namespace rix::rendering {

std::string RenderingError::format_time(double seconds) { return fmt::format("{}", seconds); }

std::string RenderingError::display() const {
  switch (kind_) {
    case Kind::NoAdapter: return "No GPU adapter found";
    case Kind::OverlaysNeedOrdinaryEditor: return "Project overlays require ordinary editor loading";
    case Kind::NoSegments: return "No segments available in recording";
    case Kind::DeviceRequestFailed: return detail_;
    case Kind::BufferMappingWaitFailed: return "Failed to wait for buffer mapping";
    case Kind::BufferMappingFailed: return "Error occurred when trying to async map a buffer";
    case Kind::FrameChannelClosed: return "Sending frame to channel failed";
    case Kind::Nv12FrameChannelClosed: return "Sending NV12 frame to channel failed";
    case Kind::ImageLoadFailed: return "Failed to load image: " + detail_;
    case Kind::DevicePollFailed: return "Failed to poll the GPU device: " + detail_;
    case Kind::DisplayFrameUploadFailed: {
      const auto split = detail_.find('\n');
      return "Failed to upload display frame " + detail_.substr(0, split) + " at recording time " +
             detail_.substr(split + 1);
    }
    case Kind::PreviewSurfaceFailed: return "Failed to create preview surface: " + detail_;
    case Kind::CameraBlurUnavailable:
      return "Camera background blur is unavailable. Export stopped to avoid showing your unblurred camera. Try "
             "again, or turn Background Blur off in the editor to export without it.";
    case Kind::FramesUndecodable:
      return "Failed to decode video frames. The recording may be corrupted or incomplete. Try re-recording or "
             "contact support if the issue persists.";
  }
  return {};
}

Error RenderingError::to_error() const {
  ErrorKind k = ErrorKind::Other;
  if (kind_ == Kind::BufferMappingWaitFailed) k = ErrorKind::TimedOut;
  if (kind_ == Kind::DevicePollFailed) k = ErrorKind::Io;
  if (kind_ == Kind::NoAdapter) k = ErrorKind::NotFound;
  return Error(display(), k);
}

}  // namespace rix::rendering
