// Sample buffer to FFmpeg frame: plane copies, the MJPEG decoder and the
// scaler fallback, each decoder and scaler kept per thread.

#include "rix/camera_ffmpeg/conversion.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::camera_ffmpeg {
namespace {

namespace cav = camera_avfoundation;
using Error = SampleBufferConversionError;
using Kind = Error::Kind;
using Out = std::expected<media_frame::Frame, Error>;

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

struct Copy {
  std::uint32_t code;
  AVPixelFormat format;
  std::size_t bytes_per_pixel;  // of plane 0; 0 for the planar YUV layouts
  AVColorRange range;
};

constexpr Copy kCopies[] = {
    {cav::kUYVY, AV_PIX_FMT_UYVY422, 2, AVCOL_RANGE_UNSPECIFIED},
    {cav::kNV12, AV_PIX_FMT_NV12, 0, AVCOL_RANGE_MPEG},
    {cav::kYUYV, AV_PIX_FMT_YUYV422, 2, AVCOL_RANGE_UNSPECIFIED},
    {cav::kRGB3, AV_PIX_FMT_RGB24, 3, AVCOL_RANGE_UNSPECIFIED},
    {cav::kBGR3, AV_PIX_FMT_BGR24, 3, AVCOL_RANGE_UNSPECIFIED},
    {cav::kYU12, AV_PIX_FMT_YUV420P, 0, AVCOL_RANGE_UNSPECIFIED},
    {cav::kGREY, AV_PIX_FMT_GRAY8, 1, AVCOL_RANGE_UNSPECIFIED},
};

struct Fallback {
  std::uint32_t code;
  AVPixelFormat format;
  std::size_t bytes_per_pixel;
};
constexpr Fallback kFallbacks[] = {
    {cav::kY16, AV_PIX_FMT_GRAY16LE, 2},
    {cav::kRGBP, AV_PIX_FMT_RGB565LE, 2},
};

// Rows of `row_bytes` from a bounds-checked source plane into a frame plane.
std::optional<Error> copy_plane(const cav::SampleBuffer& buffer, std::size_t plane, std::size_t rows,
                                std::size_t row_bytes, AVFrame* dst, int dst_plane, const std::string& code) {
  auto src = buffer.plane_data(plane);
  const auto& layout = buffer.plane(plane);
  if (!src || layout.height < rows || layout.bytes_per_row < row_bytes ||
      static_cast<std::size_t>(dst->linesize[dst_plane]) < row_bytes) {
    return Error{Kind::PlaneOutOfBounds, code,
                 fmt::format("plane {} holds fewer bytes than {} rows of {}", plane, rows, row_bytes)};
  }
  for (std::size_t r = 0; r < rows; ++r) {
    std::memcpy(dst->data[dst_plane] + r * static_cast<std::size_t>(dst->linesize[dst_plane]),
                src->data() + r * layout.bytes_per_row, row_bytes);
  }
  return std::nullopt;
}

Out copy_frame(const cav::SampleBuffer& buffer, const Copy& copy, const std::string& code) {
  auto frame = media_frame::Frame::allocate(copy.format, buffer.width(), buffer.height());
  if (!frame) return std::unexpected(Error{Kind::NoImageBuffer, code, frame.error().display()});
  AVFrame* f = frame->av();
  if (copy.range != AVCOL_RANGE_UNSPECIFIED) f->color_range = copy.range;
  const auto w = static_cast<std::size_t>(buffer.width());
  const auto h = static_cast<std::size_t>(buffer.height());
  const auto cw = (w + 1) / 2;
  const auto ch = (h + 1) / 2;
  std::optional<Error> err;
  if (copy.code == cav::kNV12) {
    if (buffer.plane_count() < 2) return std::unexpected(Error{Kind::TooFewPlanes, code, {}, 2, buffer.plane_count()});
    // An odd width still has its last (U, V) pair and an odd height its last
    // chroma row.
    err = copy_plane(buffer, 0, h, w, f, 0, code);
    if (!err) err = copy_plane(buffer, 1, ch, cw * 2, f, 1, code);
  } else if (copy.code == cav::kYU12) {
    if (buffer.plane_count() < 3) return std::unexpected(Error{Kind::TooFewPlanes, code, {}, 3, buffer.plane_count()});
    err = copy_plane(buffer, 0, h, w, f, 0, code);
    for (int p = 1; p < 3 && !err; ++p) err = copy_plane(buffer, static_cast<std::size_t>(p), ch, cw, f, p, code);
  } else {
    err = copy_plane(buffer, 0, h, w * copy.bytes_per_pixel, f, 0, code);
  }
  if (err) return std::unexpected(std::move(*err));
  return std::move(*frame);
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

Out decode_jpeg(const cav::SampleBuffer& buffer, const std::string& code) {
  thread_local std::unique_ptr<AVCodecContext, CodecFree> decoder;
  auto data = buffer.plane_data(0);
  if (!data || data->empty()) return std::unexpected(Error{Kind::PlaneOutOfBounds, code, "empty compressed picture"});
  if (!decoder) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) return std::unexpected(Error{Kind::DecodeFailed, code, "no MJPEG decoder"});
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    if (const int err = avcodec_open2(ctx.get(), codec, nullptr); err < 0)
      return std::unexpected(Error{Kind::DecodeFailed, code, av_text(err)});
    decoder = std::move(ctx);
  }
  // The packet needs padding past its end: copy into a padded block.
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (const int err = av_new_packet(pkt.get(), static_cast<int>(data->size())); err < 0)
    return std::unexpected(Error{Kind::DecodeFailed, code, av_text(err)});
  std::memcpy(pkt->data, data->data(), data->size());
  if (const int err = avcodec_send_packet(decoder.get(), pkt.get()); err < 0) {
    avcodec_flush_buffers(decoder.get());
    return std::unexpected(Error{Kind::DecodeFailed, code, av_text(err)});
  }
  AVFrame* out = av_frame_alloc();
  if (const int err = avcodec_receive_frame(decoder.get(), out); err < 0) {
    av_frame_free(&out);
    avcodec_flush_buffers(decoder.get());
    return std::unexpected(Error{Kind::DecodeFailed, code, av_text(err)});
  }
  return media_frame::Frame(out);
}

struct ScalerCache {
  SwsContext* scaler = nullptr;
  AVPixelFormat source = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  media_frame::Frame output;
  ~ScalerCache() { sws_freeContext(scaler); }
};

std::atomic<bool> g_fallback_warned{false};

Out scale_fallback(const cav::SampleBuffer& buffer, const Fallback& fb, const std::string& code) {
  if (!g_fallback_warned.exchange(true)) {
    log::warn("rix_camera_ffmpeg::macos",
              fmt::format("Using swscale fallback for camera format '{}' - this may impact performance", code));
  }
  auto source = media_frame::Frame::allocate(fb.format, buffer.width(), buffer.height());
  if (!source) return std::unexpected(Error{Kind::NoImageBuffer, code, source.error().display()});
  if (auto err = copy_plane(buffer, 0, static_cast<std::size_t>(buffer.height()),
                            static_cast<std::size_t>(buffer.width()) * fb.bytes_per_pixel, source->av(), 0, code))
    return std::unexpected(std::move(*err));

  thread_local ScalerCache cache;
  const int w = buffer.width();
  const int h = buffer.height();
  if (cache.scaler == nullptr || cache.source != fb.format || cache.width != w || cache.height != h) {
    SwsContext* s =
        sws_getContext(w, h, fb.format, w, h, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (s == nullptr)
      return std::unexpected(
          Error{Kind::FallbackFailed, code, fmt::format("Failed to create scaler: {}", av_text(AVERROR(EINVAL)))});
    auto output = media_frame::Frame::allocate(AV_PIX_FMT_RGBA, w, h);
    if (!output) {
      sws_freeContext(s);
      return std::unexpected(
          Error{Kind::FallbackFailed, code, fmt::format("Failed to create scaler: {}", output.error().display())});
    }
    sws_freeContext(cache.scaler);
    cache.scaler = s;
    cache.source = fb.format;
    cache.width = w;
    cache.height = h;
    cache.output = std::move(*output);
  }
  AVFrame* src = source->av();
  AVFrame* dst = cache.output.av();
  if (const int err = sws_scale(cache.scaler, src->data, src->linesize, 0, h, dst->data, dst->linesize); err < 0)
    return std::unexpected(Error{Kind::FallbackFailed, code, fmt::format("Conversion failed: {}", av_text(err))});
  auto result = media_frame::Frame::allocate(AV_PIX_FMT_RGBA, w, h);
  if (!result)
    return std::unexpected(
        Error{Kind::FallbackFailed, code, fmt::format("Conversion failed: {}", result.error().display())});
  const auto row = static_cast<std::size_t>(w) * 4;
  for (int r = 0; r < h; ++r)
    std::memcpy(result->av()->data[0] + r * result->av()->linesize[0], dst->data[0] + r * dst->linesize[0], row);
  return std::move(*result);
}

}  // namespace

std::string SampleBufferConversionError::display() const {
  switch (kind) {
    case Kind::NoImageBuffer: return "Sample buffer has no image buffer";
    case Kind::UnsupportedFormat: return fmt::format("Unsupported camera format '{}'", format);
    case Kind::TooFewPlanes: return fmt::format("Camera format '{}' needs {} planes, found {}", format, needed, found);
    case Kind::PlaneOutOfBounds: return fmt::format("Camera buffer '{}' is too short: {}", format, message);
    case Kind::DecodeFailed: return fmt::format("Camera format '{}' did not decode: {}", format, message);
    case Kind::FallbackFailed: return fmt::format("Camera format '{}' fallback failed: {}", format, message);
  }
  return message;
}

std::expected<media_frame::Frame, SampleBufferConversionError> sample_buf_as_ffmpeg(const cav::SampleBuffer& buffer) {
  const std::string code = cav::code_text(buffer.code());
  if (buffer.width() <= 0 || buffer.height() <= 0 || buffer.plane_count() == 0)
    return std::unexpected(Error{Kind::NoImageBuffer, code, {}});
  for (const auto& copy : kCopies)
    if (copy.code == buffer.code()) return copy_frame(buffer, copy, code);
  if (buffer.code() == cav::kMJPG || buffer.code() == cav::kJPEG) return decode_jpeg(buffer, code);
  for (const auto& fb : kFallbacks)
    if (fb.code == buffer.code()) return scale_fallback(buffer, fb, code);
  return std::unexpected(Error{Kind::UnsupportedFormat, code, {}});
}

}  // namespace rix::camera_ffmpeg
