#pragma once
// Golden-image checks for rendering tests: an RGBA8 picture read back from
// the GPU is compared with a stored PNG (exactly, on the pinned software
// renderer) or with a reference computed on the CPU (with a small
// per-channel tolerance). On a mismatch the actual picture and a difference
// picture are written beside each other and named in the failure:
// into $RIX_GOLDEN_OUTPUT_DIR, else <temp>/rix-golden. RIX_UPDATE_GOLDEN=1
// rewrites the stored PNG instead of comparing (to accept a deliberate change).

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rix::testing {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel

  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, 0) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t{y} * width + x) * 4]; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(std::size_t{y} * width + x) * 4]; }
};

namespace detail {
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace detail

// An 8-bit PNG of any colour type, as RGBA; nullopt when it cannot be read.
inline std::optional<RgbaImage> read_png(const std::filesystem::path& path) {
  detail::File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  image = RgbaImage(png_get_image_width(png, info), png_get_image_height(png, info));
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.at(0, y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

inline bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  detail::File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.at(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline std::filesystem::path golden_output_dir() {
  if (const char* dir = std::getenv("RIX_GOLDEN_OUTPUT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::temp_directory_path() / "rix-golden";
}

// Compares two pictures channel by channel. `name` names the files written on
// a mismatch: <name>.actual.png, <name>.expected.png and <name>.diff.png (the
// difference, scaled so that any mismatch shows, opaque).
inline ::testing::AssertionResult images_match(const RgbaImage& actual, const RgbaImage& expected, int tolerance,
                                               const std::string& name) {
  if (actual.width != expected.width || actual.height != expected.height) {
    const auto dir = golden_output_dir();
    write_png(dir / (name + ".actual.png"), actual);
    return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                         << " differs from the expected " << expected.width << "x" << expected.height
                                         << "; actual written to " << (dir / (name + ".actual.png")).string();
  }
  RgbaImage diff(actual.width, actual.height);
  std::size_t mismatched = 0;
  int worst = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> first;
  for (std::uint32_t y = 0; y < actual.height; ++y) {
    for (std::uint32_t x = 0; x < actual.width; ++x) {
      const auto* a = actual.at(x, y);
      const auto* e = expected.at(x, y);
      int pixel_worst = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int{a[c]} - int{e[c]});
        pixel_worst = std::max(pixel_worst, d);
        diff.at(x, y)[c] = c == 3 ? 255 : static_cast<std::uint8_t>(std::min(255, d * 16));
      }
      worst = std::max(worst, pixel_worst);
      if (pixel_worst > tolerance) {
        ++mismatched;
        if (!first) first = {x, y};
      }
    }
  }
  if (mismatched == 0) return ::testing::AssertionSuccess();
  const auto dir = golden_output_dir();
  write_png(dir / (name + ".actual.png"), actual);
  write_png(dir / (name + ".expected.png"), expected);
  write_png(dir / (name + ".diff.png"), diff);
  const auto* a = actual.at(first->first, first->second);
  const auto* e = expected.at(first->first, first->second);
  return ::testing::AssertionFailure() << name << ": " << mismatched << " pixels differ by more than " << tolerance
                                       << " (worst " << worst << "); first at (" << first->first << ", "
                                       << first->second << "): actual " << int{a[0]} << "," << int{a[1]} << ","
                                       << int{a[2]} << "," << int{a[3]} << " expected " << int{e[0]} << "," << int{e[1]}
                                       << "," << int{e[2]} << "," << int{e[3]} << "; pictures written to "
                                       << dir.string() << "/" << name << ".{actual,expected,diff}.png";
}

// Compares with the stored PNG `golden` (exact unless a tolerance is given).
inline ::testing::AssertionResult matches_golden(const RgbaImage& actual, const std::filesystem::path& golden,
                                                 int tolerance = 0) {
  const std::string name = golden.stem().string();
  if (const char* update = std::getenv("RIX_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    if (!write_png(golden, actual)) return ::testing::AssertionFailure() << "cannot write " << golden.string();
    return ::testing::AssertionSuccess();
  }
  auto expected = read_png(golden);
  if (!expected) {
    const auto out = golden_output_dir() / (name + ".actual.png");
    write_png(out, actual);
    return ::testing::AssertionFailure() << "golden image " << golden.string() << " is missing or unreadable; actual "
                                         << "written to " << out.string() << " (RIX_UPDATE_GOLDEN=1 stores it)";
  }
  return images_match(actual, *expected, tolerance, name);
}

}  // namespace rix::testing
