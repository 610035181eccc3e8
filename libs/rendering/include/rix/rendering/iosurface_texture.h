#pragma once
// Zero-copy import of a platform surface plane as a GPU texture. Linux has no
// such shared surface here (frames reach the GPU by a CPU upload), so the
// import always answers that the frame has no shared surface, and callers take
// their CPU path. The error type is the design's, with its texts.

#include <cstdint>
#include <string>

#include "rix/gpu/types.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

class IOSurfaceTextureError {
 public:
  enum class Kind : std::uint8_t {
    NoIOSurface,
    NoMetalDevice,
    TextureCreationFailed,
    UnsupportedFormat,
    GpuImportFailed
  };

  static IOSurfaceTextureError no_io_surface() { return {Kind::NoIOSurface, {}}; }
  static IOSurfaceTextureError no_metal_device() { return {Kind::NoMetalDevice, {}}; }
  static IOSurfaceTextureError texture_creation_failed() { return {Kind::TextureCreationFailed, {}}; }
  static IOSurfaceTextureError unsupported_format() { return {Kind::UnsupportedFormat, {}}; }
  static IOSurfaceTextureError gpu_import_failed(std::string message) {
    return {Kind::GpuImportFailed, std::move(message)};
  }

  Kind kind() const { return kind_; }
  std::string display() const;
  // The renderer's error carrying this display text (the export surface
  // path's conversion).
  RenderingError to_rendering_error() const;

 private:
  IOSurfaceTextureError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// What a frame offers for import: nothing on this platform.
struct SharedSurfacePlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::R8Unorm;
  std::uint32_t plane = 0;
};

// Always NoIOSurface: there is no surface sharing between decoder, encoder
// and GPU here.
std::expected<void, IOSurfaceTextureError> texture_from_shared_surface_plane(const SharedSurfacePlane& plane);

}  // namespace rix::rendering
