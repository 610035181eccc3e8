#include "rix/tarko_ffmpeg/as_ffmpeg.h"

#include <cstring>

#include <fmt/format.h>

namespace rix::tarko_ffmpeg {
namespace {

using tarko_vazuzozevturekit::PixelFormat;
using tarko_vazuzozevturekit::Plane;

std::string fourcc(std::uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((code >> shift) & 0xff);
    s.push_back(c >= 0x20 && c <= 0x7e ? c : '.');
  }
  return s;
}

// Copies `rows` rows of `bytes` bytes when the source plane holds them.
bool copy_plane(const Plane& src, std::size_t rows, std::size_t bytes, std::uint8_t* dst, int dst_stride) {
  if (src.data == nullptr || src.stride < bytes || src.rows < rows) return false;
  for (std::size_t r = 0; r < rows; ++r) {
    std::memcpy(dst + r * static_cast<std::size_t>(dst_stride), src.data + r * src.stride, bytes);
  }
  return true;
}

}  // namespace

std::string AsFFmpegError::display() const {
  switch (kind) {
    case Kind::UnsupportedFormat: return fmt::format("UnsupportedFormat({})", fourcc(format));
    case Kind::BaseAddrLock: return fmt::format("BaseAddrLock({})", status);
    case Kind::NoImageBuffer: return "NoImageBuffer";
    case Kind::InvalidLayout: return "InvalidLayout";
  }
  return "InvalidLayout";
}

Result<media_frame::Frame, AsFFmpegError> as_ffmpeg(const tarko_vazuzozevturekit::VideoFrame& frame) {
  using Kind = AsFFmpegError::Kind;
  if (!frame.has_image()) return std::unexpected(AsFFmpegError{Kind::NoImageBuffer});
  const auto w = static_cast<std::size_t>(frame.width());
  const auto h = static_cast<std::size_t>(frame.height());
  const auto& planes = frame.planes();
  const bool nv12 = frame.format_code() == static_cast<std::uint32_t>(PixelFormat::Nv12);
  const bool bgra = frame.format_code() == static_cast<std::uint32_t>(PixelFormat::Bgra);
  if (!nv12 && !bgra) return std::unexpected(AsFFmpegError{Kind::UnsupportedFormat, frame.format_code()});
  if (planes.size() < (nv12 ? 2u : 1u) || frame.height() <= 0) {
    return std::unexpected(AsFFmpegError{Kind::InvalidLayout});
  }
  auto out = media_frame::Frame::allocate(nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, frame.width(), frame.height());
  if (!out) return std::unexpected(AsFFmpegError{Kind::InvalidLayout});
  AVFrame* f = out->av();
  const bool ok = nv12 ? copy_plane(planes[0], h, w, f->data[0], f->linesize[0]) &&
                             copy_plane(planes[1], (h + 1) / 2, (w + 1) / 2 * 2, f->data[1], f->linesize[1])
                       : copy_plane(planes[0], h, w * 4, f->data[0], f->linesize[0]);
  if (!ok) return std::unexpected(AsFFmpegError{Kind::InvalidLayout});
  return std::move(*out);
}

}  // namespace rix::tarko_ffmpeg
