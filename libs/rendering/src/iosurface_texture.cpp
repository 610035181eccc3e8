#include "rix/rendering/iosurface_texture.h"

namespace rix::rendering {

std::string IOSurfaceTextureError::display() const {
  switch (kind_) {
    case Kind::NoIOSurface: return "CVPixelBuffer has no IOSurface backing";
    case Kind::NoMetalDevice: return "Failed to get Metal device";
    case Kind::TextureCreationFailed: return "Failed to create Metal texture from IOSurface";
    case Kind::UnsupportedFormat: return "Unsupported pixel format for zero-copy";
    case Kind::GpuImportFailed: return "Failed to import texture into the GPU layer: " + message_;
  }
  return {};
}

RenderingError IOSurfaceTextureError::to_rendering_error() const {
  // The renderer's variant that carries a lower layer's text as it is.
  return RenderingError::device_request_failed(display());
}

std::expected<void, IOSurfaceTextureError> texture_from_shared_surface_plane(const SharedSurfacePlane& /*plane*/) {
  return std::unexpected(IOSurfaceTextureError::no_io_surface());
}

}  // namespace rix::rendering
