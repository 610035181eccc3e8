#include "rix/rendering/background_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include "rix/log/capture.h"
#include "rix/test_support/golden_image.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::rendering {
namespace {

// 4 x 2 picture: the top-left pixel red, everything else blue.
RgbaImage8 marker_image(std::uint32_t w = 4, std::uint32_t h = 2) {
  RgbaImage8 image{w, h, std::vector<std::byte>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    image.pixels[i * 4 + 2] = std::byte{255};
    image.pixels[i * 4 + 3] = std::byte{255};
  }
  image.pixels[0] = std::byte{255};
  image.pixels[2] = std::byte{0};
  return image;
}

std::array<int, 4> at(const RgbaImage8& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return {std::to_integer<int>(p[0]), std::to_integer<int>(p[1]), std::to_integer<int>(p[2]),
          std::to_integer<int>(p[3])};
}

// An EXIF APP1 payload (big-endian TIFF) with one orientation entry.
std::vector<unsigned char> exif_orientation(int orientation) {
  return {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42,
          0,    0,    0,   8,  // header, IFD at 8
          0,    1,             // one entry
          0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, static_cast<unsigned char>(orientation),
          0,    0,    0,   0,   0, 0};
}

void write_jpeg(const std::filesystem::path& path, const RgbaImage8& image, int orientation) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (orientation != 0) {
    const auto exif = exif_orientation(orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  while (info.next_scanline < info.image_height) {
    auto* row = reinterpret_cast<JSAMPROW>(
        const_cast<std::byte*>(image.pixels.data() + std::size_t{info.next_scanline} * image.width * 4));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
  std::free(out);
  jpeg_destroy_compress(&info);
}

struct DecodeTest : ::testing::Test {
  rix::testing::TempFolder dir;
};

TEST_F(DecodeTest, PngDecodesToRgba) {
  const auto source = marker_image();
  rix::testing::RgbaImage png(4, 2);
  std::memcpy(png.at(0, 0), source.pixels.data(), source.pixels.size());
  ASSERT_TRUE(rix::testing::write_png(dir.path() / "a.PNG", png));
  ASSERT_OK_AND_ASSIGN(auto image, decode_background_rgba(dir.path() / "a.PNG", 2560));
  EXPECT_EQ(image.width, 4U);
  EXPECT_EQ(image.pixels, source.pixels);
}

TEST_F(DecodeTest, WebpDecodesToRgba) {
  const auto source = marker_image();
  std::uint8_t* out = nullptr;
  const auto size = WebPEncodeLosslessRGBA(reinterpret_cast<const std::uint8_t*>(source.pixels.data()), 4, 2, 16, &out);
  ASSERT_GT(size, 0U);
  std::ofstream(dir.path() / "a.webp", std::ios::binary)
      .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
  WebPFree(out);
  ASSERT_OK_AND_ASSIGN(auto image, decode_background_rgba(dir.path() / "a.webp", 2560));
  EXPECT_EQ(image.pixels, source.pixels);
}

// Each EXIF orientation turns the stored picture upright: where the stored
// top-left marker ends up.
TEST_F(DecodeTest, JpegFollowsItsExifOrientation) {
  struct Case {
    int orientation;
    std::uint32_t w, h, x, y;
  };
  const Case cases[] = {{0, 16, 8, 0, 0}, {1, 16, 8, 0, 0}, {2, 16, 8, 15, 0}, {3, 16, 8, 15, 7}, {4, 16, 8, 0, 7},
                        {5, 8, 16, 0, 0}, {6, 8, 16, 7, 0}, {7, 8, 16, 7, 15}, {8, 8, 16, 0, 15}};
  // A large enough marker to survive JPEG compression.
  RgbaImage8 source = marker_image(16, 8);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      auto* p = &source.pixels[(std::size_t{y} * 16 + x) * 4];
      p[0] = std::byte{255};
      p[2] = std::byte{0};
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const auto path = dir.path() / ("o" + std::to_string(c.orientation) + ".jpg");
    write_jpeg(path, source, c.orientation);
    ASSERT_OK_AND_ASSIGN(auto image, decode_background_rgba(path, 2560));
    EXPECT_EQ(image.width, c.w);
    EXPECT_EQ(image.height, c.h);
    EXPECT_GT(at(image, c.x, c.y)[0], 200);
    EXPECT_LT(at(image, c.x, c.y)[2], 60);
  }
}

TEST_F(DecodeTest, LargeImageIsScaledToFit) {
  log::ScopedCapture capture;
  rix::testing::RgbaImage png(8000, 4000);
  const auto path = dir.path() / "big.png";
  ASSERT_TRUE(rix::testing::write_png(path, png));
  ASSERT_OK_AND_ASSIGN(auto image, decode_background_rgba(path, 4096));
  EXPECT_EQ(image.width, 4096U);
  EXPECT_EQ(image.height, 2048U);
  EXPECT_TRUE(
      capture->find("Downscaling background image '" + path.string() + "' from 8000x4000 to fit within 4096px"));
}

TEST_F(DecodeTest, BrokenAndUnknownFilesFail) {
  std::ofstream(dir.path() / "bad.png") << "not a png";
  std::ofstream(dir.path() / "bad.jpg") << "not a jpeg";
  std::ofstream(dir.path() / "a.tga") << "x";
  EXPECT_THAT(decode_background_rgba(dir.path() / "bad.png", 100), IsErrorOfKind(ErrorKind::InvalidData));
  EXPECT_THAT(decode_background_rgba(dir.path() / "bad.jpg", 100), IsErrorOfKind(ErrorKind::InvalidData));
  EXPECT_THAT(decode_background_rgba(dir.path() / "a.tga", 100), IsErrorOfKind(ErrorKind::Unsupported));
  EXPECT_THAT(decode_background_rgba(dir.path() / "none.png", 100), IsErrorOfKind(ErrorKind::NotFound));
}

TEST(FitWithin, KeepsTheAspectAndAtLeastOnePixel) {
  auto thin = fit_within(marker_image(5000, 2), 1000);
  EXPECT_EQ(thin.width, 1000U);
  EXPECT_EQ(thin.height, 1U);
}

}  // namespace
}  // namespace rix::rendering
