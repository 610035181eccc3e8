#pragma once
// Background image files decoded to RGBA8: PNG, JPEG (turned upright by its
// EXIF orientation) and WebP, chosen by the file's extension; an image larger
// than the bound is scaled down (bilinear) to fit within it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "rix/base/error.h"

namespace rix::rendering {

struct RgbaImage8 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::byte> pixels;  // width * height * 4, rows top to bottom
};

Result<RgbaImage8> decode_background_rgba(const std::filesystem::path& path, std::uint32_t max_size);

// Fits within max x max keeping the aspect ratio, each side rounded and at
// least 1; the image unchanged when it already fits.
RgbaImage8 fit_within(RgbaImage8 image, std::uint32_t max_size);

// The EXIF orientation (1..8) in a JPEG's APP1 segment; 1 when absent.
int jpeg_exif_orientation(std::span<const std::byte> file);

// Applies an EXIF orientation (2..8 mirror and/or rotate; others unchanged).
RgbaImage8 apply_exif_orientation(RgbaImage8 image, int orientation);

}  // namespace rix::rendering
