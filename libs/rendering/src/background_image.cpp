#include "rix/rendering/background_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "rix/log/log.h"

namespace rix::rendering {

namespace {

constexpr const char* kTarget = "rix_rendering::layers::background";
// Decoded pixels are refused beyond 512 MiB (a decoder's default bound).
constexpr std::uint64_t kMaxDecodedBytes = 512ULL << 20;

Result<void> check_size(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0) return fail("The image has no pixels", ErrorKind::InvalidData);
  if (w * h * 4 > kMaxDecodedBytes) {
    return fail(fmt::format("The image is too large ({}x{})", w, h), ErrorKind::InvalidData);
  }
  return {};
}

Result<std::vector<std::byte>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot open " + path.string(), ErrorKind::NotFound);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("Cannot read " + path.string(), ErrorKind::Io);
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

Result<RgbaImage8> decode_png(std::span<const std::byte> file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    return fail(std::string("PNG decoding failed: ") + image.message, ErrorKind::InvalidData);
  }
  if (auto ok = check_size(image.width, image.height); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage8 out{image.width, image.height, std::vector<std::byte>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    return fail(std::string("PNG decoding failed: ") + image.message, ErrorKind::InvalidData);
  }
  return out;
}

struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// Decodes with libjpeg; no C++ object with a destructor lives across the
// setjmp region (the pixel buffer is owned by the caller).
bool decode_jpeg_into(std::span<const std::byte> file, RgbaImage8& out, std::string& message) {
  jpeg_decompress_struct info{};
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  if (setjmp(error.jump) != 0) {
    message = error.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (!check_size(info.output_width, info.output_height)) {
    message = "The image is too large";
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out.pixels.data() + std::size_t{info.output_scanline} * out.width * 4);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Result<RgbaImage8> decode_jpeg(std::span<const std::byte> file) {
  RgbaImage8 out;
  std::string message;
  if (!decode_jpeg_into(file, out, message)) return fail("JPEG decoding failed: " + message, ErrorKind::InvalidData);
  return apply_exif_orientation(std::move(out), jpeg_exif_orientation(file));
}

Result<RgbaImage8> decode_webp(std::span<const std::byte> file) {
  int w = 0;
  int h = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  if (WebPGetInfo(data, file.size(), &w, &h) == 0) return fail("WebP decoding failed", ErrorKind::InvalidData);
  if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) {
    return std::unexpected(ok.error());
  }
  RgbaImage8 out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  if (WebPDecodeRGBAInto(data, file.size(), reinterpret_cast<std::uint8_t*>(out.pixels.data()), out.pixels.size(),
                         w * 4) == nullptr) {
    return fail("WebP decoding failed", ErrorKind::InvalidData);
  }
  return out;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::uint32_t read_u16(const std::byte* p, bool little) {
  const auto a = std::to_integer<std::uint32_t>(p[0]);
  const auto b = std::to_integer<std::uint32_t>(p[1]);
  return little ? (a | (b << 8)) : ((a << 8) | b);
}

std::uint32_t read_u32(const std::byte* p, bool little) {
  const auto lo = read_u16(p, little);
  const auto hi = read_u16(p + 2, little);
  return little ? (lo | (hi << 16)) : ((lo << 16) | hi);
}

}  // namespace

int jpeg_exif_orientation(std::span<const std::byte> file) {
  const std::size_t n = file.size();
  if (n < 4 || file[0] != std::byte{0xFF} || file[1] != std::byte{0xD8}) return 1;
  std::size_t at = 2;
  while (at + 4 <= n && file[at] == std::byte{0xFF}) {
    const auto marker = std::to_integer<unsigned>(file[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;  // image data: no more headers
    const std::size_t length = read_u16(&file[at + 2], false);
    if (length < 2 || at + 2 + length > n) break;
    const std::byte* seg = &file[at + 4];
    const std::size_t seg_len = length - 2;
    if (marker == 0xE1 && seg_len >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      const std::byte* tiff = seg + 6;
      const std::size_t tiff_len = seg_len - 6;
      const bool little = tiff[0] == std::byte{'I'};
      if (!little && tiff[0] != std::byte{'M'}) return 1;
      const std::size_t ifd = read_u32(tiff + 4, little);
      if (ifd + 2 > tiff_len) return 1;
      const std::size_t count = read_u16(tiff + ifd, little);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > tiff_len) return 1;
        if (read_u16(tiff + entry, little) == 0x0112) {
          const auto value = static_cast<int>(read_u16(tiff + entry + 8, little));
          return value >= 1 && value <= 8 ? value : 1;
        }
      }
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

RgbaImage8 apply_exif_orientation(RgbaImage8 image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const bool swap = orientation >= 5;
  RgbaImage8 out{swap ? h : w, swap ? w : h, std::vector<std::byte>(image.pixels.size())};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The source pixel shown at (x, y) of the upright picture.
      std::uint32_t sx = 0;
      std::uint32_t sy = 0;
      switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        default: sx = w - 1 - y, sy = x; break;  // 8
      }
      std::memcpy(&out.pixels[(std::size_t{y} * out.width + x) * 4], &image.pixels[(std::size_t{sy} * w + sx) * 4], 4);
    }
  }
  return out;
}

RgbaImage8 fit_within(RgbaImage8 image, std::uint32_t max_size) {
  if (max_size == 0 || (image.width <= max_size && image.height <= max_size)) return image;
  const double scale = std::min(double(max_size) / image.width, double(max_size) / image.height);
  const auto nw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.width * scale)));
  const auto nh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.height * scale)));
  RgbaImage8 out{nw, nh, std::vector<std::byte>(std::size_t{nw} * nh * 4)};
  // Triangle filter with a support widened by the reduction factor.
  const double sx = double(image.width) / nw;
  const double sy = double(image.height) / nh;
  const double rx = std::max(1.0, sx);
  const double ry = std::max(1.0, sy);
  std::vector<double> acc(4);
  for (std::uint32_t y = 0; y < nh; ++y) {
    const double cy = (y + 0.5) * sy - 0.5;
    const auto y0 = static_cast<std::int64_t>(std::floor(cy - ry)) + 1;
    const auto y1 = static_cast<std::int64_t>(std::ceil(cy + ry)) - 1;
    for (std::uint32_t x = 0; x < nw; ++x) {
      const double cx = (x + 0.5) * sx - 0.5;
      const auto x0 = static_cast<std::int64_t>(std::floor(cx - rx)) + 1;
      const auto x1 = static_cast<std::int64_t>(std::ceil(cx + rx)) - 1;
      std::fill(acc.begin(), acc.end(), 0.0);
      double total = 0;
      for (auto yy = std::max<std::int64_t>(y0, 0); yy <= std::min<std::int64_t>(y1, image.height - 1); ++yy) {
        const double wy = 1.0 - std::abs(double(yy) - cy) / ry;
        if (wy <= 0) continue;
        for (auto xx = std::max<std::int64_t>(x0, 0); xx <= std::min<std::int64_t>(x1, image.width - 1); ++xx) {
          const double wx = 1.0 - std::abs(double(xx) - cx) / rx;
          if (wx <= 0) continue;
          const double wgt = wx * wy;
          const std::byte* p = &image.pixels[(std::size_t(yy) * image.width + std::size_t(xx)) * 4];
          for (int c = 0; c < 4; ++c) acc[std::size_t(c)] += wgt * std::to_integer<int>(p[c]);
          total += wgt;
        }
      }
      std::byte* q = &out.pixels[(std::size_t{y} * nw + x) * 4];
      for (int c = 0; c < 4; ++c) {
        q[c] = std::byte(static_cast<std::uint8_t>(std::clamp(std::lround(acc[std::size_t(c)] / total), 0L, 255L)));
      }
    }
  }
  return out;
}

Result<RgbaImage8> decode_background_rgba(const std::filesystem::path& path, std::uint32_t max_size) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  const std::string ext = lower_extension(path);
  Result<RgbaImage8> image = ext == ".png"                     ? decode_png(*file)
                             : ext == ".jpg" || ext == ".jpeg" ? decode_jpeg(*file)
                             : ext == ".webp"                  ? decode_webp(*file)
                                              : fail("Unsupported image format " + ext, ErrorKind::Unsupported);
  if (!image) return image;
  if (image->width > max_size || image->height > max_size) {
    log::info(kTarget, fmt::format("Downscaling background image '{}' from {}x{} to fit within {}px", path.string(),
                                   image->width, image->height, max_size));
    return fit_within(std::move(*image), max_size);
  }
  return image;
}

}  // namespace rix::rendering
