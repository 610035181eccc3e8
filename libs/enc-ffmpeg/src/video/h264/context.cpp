// Opening one H.264 candidate: the pixel format the encoder receives, the
// software scaler when one is needed, the codec context (size, BT.709 colour,
// bit rate, threads) and the open with the candidate's options.

#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/log/log.h"

namespace rix::enc_ffmpeg::video::h264 {
namespace {

using media_info::pixel_format_name;

bool encoder_lists_format(const AVCodec* encoder, AVPixelFormat format) {
  if (encoder == nullptr || encoder->type != AVMEDIA_TYPE_VIDEO || encoder->pix_fmts == nullptr) return false;
  for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

bool is_rgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::string H264EncoderError::display() const {
  switch (kind_) {
    case Kind::FFmpeg: return media_info::ffmpeg_error_text(code_);
    case Kind::CodecNotFound: return "Codec not found";
    case Kind::ColorConversion:
      return fmt::format("Failed to configure RGB conversion for BT.709 limited-range video: {}",
                         media_info::ffmpeg_error_text(code_));
    case Kind::PixFmtNotSupported: return fmt::format("Pixel format {} not supported", pixel_format_name(pix_fmt_));
    case Kind::InvalidOutputDimensions:
      return fmt::format("Invalid output dimensions {}x{}; expected non-zero even width and height", width_, height_);
    case Kind::VideoToolboxHwInput: return fmt::format("VideoToolbox hardware input unavailable: {}", text_);
  }
  return {};
}

std::string H264EncoderError::debug() const {
  switch (kind_) {
    case Kind::FFmpeg: return fmt::format("FFmpeg({})", media_info::ffmpeg_error_text(code_));
    case Kind::CodecNotFound: return "CodecNotFound";
    case Kind::ColorConversion: return fmt::format("ColorConversion({})", media_info::ffmpeg_error_text(code_));
    case Kind::PixFmtNotSupported: return fmt::format("PixFmtNotSupported({})", pixel_format_name(pix_fmt_));
    case Kind::InvalidOutputDimensions:
      return fmt::format("InvalidOutputDimensions {{ width: {}, height: {} }}", width_, height_);
    case Kind::VideoToolboxHwInput: return fmt::format("VideoToolboxHwInput({:?})", text_);
  }
  return {};
}

std::uint64_t bit_rate_for(std::uint32_t width, std::uint32_t height, media_info::Rational frame_rate, float bpp) {
  const float fps = static_cast<float>(frame_rate.num) / static_cast<float>(frame_rate.den);
  const double factor = std::max(static_cast<double>(fps) - 30.0, 0.0) * 0.6 + 30.0;
  const double rate = static_cast<double>(width) * static_cast<double>(height) * factor * static_cast<double>(bpp);
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

Result<std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames>, videotoolbox_hw::HwFramesError> make_hw_frames(
    const HwFramesFactory& factory, int width, int height) {
  return factory ? factory(width, height) : videotoolbox_hw::VideoToolboxHwFrames::create(width, height);
}

void set_bit_rates(AVCodecContext& ctx, std::uint64_t rate) {
  ctx.bit_rate = static_cast<std::int64_t>(std::min<std::uint64_t>(rate, INT64_MAX));
  ctx.rc_max_rate = static_cast<std::int64_t>(static_cast<std::uint64_t>(ctx.bit_rate) * 3 / 2);
  // Without a buffer the encoders ignore the peak (libx264 says "VBV maxrate
  // specified, but no bufsize, ignored"); one second at the peak rate lets a
  // scene change borrow briefly without a live recording's rate running away.
  ctx.rc_buffer_size = static_cast<int>(std::min<std::int64_t>(ctx.rc_max_rate, std::numeric_limits<int>::max()));
}

Result<OpenedEncoder, H264EncoderError> open_candidate(const AVCodec* encoder, Dictionary options,
                                                       const VideoInfo& input, std::uint32_t output_width,
                                                       std::uint32_t output_height, float bpp, bool external_conversion,
                                                       bool crf_present, bool global_header,
                                                       const HwFramesFactory& hw_frames) {
  const std::string name = encoder != nullptr ? encoder->name : "";
  // An encoder of hardware surfaces is fed NV12 frames uploaded to its device.
  const bool hardware_frames = encoder_lists_format(encoder, AV_PIX_FMT_VAAPI);
  const bool needs_pixel_conversion =
      hardware_frames ? input.pixel_format != AV_PIX_FMT_NV12 : !encoder_lists_format(encoder, input.pixel_format);
  const AVPixelFormat output_format =
      !needs_pixel_conversion ? input.pixel_format : (name == "libx264" ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12);
  rix::log::debug(kLogTarget, "Encoder pixel format configuration",
                  {{"encoder", name},
                   {"input_format", pixel_format_name(input.pixel_format)},
                   {"output_format", pixel_format_name(output_format)},
                   {"needs_pixel_conversion", needs_pixel_conversion},
                   {"external_conversion", external_conversion}});

  const AVPixFmtDescriptor* out_desc = av_pix_fmt_desc_get(output_format);
  if (out_desc != nullptr && out_desc->log2_chroma_w == 1 && out_desc->log2_chroma_h == 1 &&
      (output_width % 2 != 0 || output_height % 2 != 0))
    return std::unexpected(H264EncoderError::invalid_output_dimensions(output_width, output_height));

  std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames> pool;
  if (hardware_frames) {
    const auto w = static_cast<int>(output_width), h = static_cast<int>(output_height);
    auto made = make_hw_frames(hw_frames, w, h);
    if (!made) return std::unexpected(H264EncoderError::hw_input(made.error().display()));
    pool = std::move(*made);
  }

  const bool needs_scaling = output_width != input.width || output_height != input.height;
  if (needs_scaling && !external_conversion)
    rix::log::debug(kLogTarget, fmt::format("Scaling video frames for H264 encoding from {}x{} to {}x{}", input.width,
                                            input.height, output_width, output_height));

  std::optional<Converter> converter;
  if (external_conversion) {
    rix::log::debug(kLogTarget, "External conversion enabled, skipping internal converter",
                    {{"output_format", pixel_format_name(output_format)},
                     {"output_width", output_width},
                     {"output_height", output_height}});
  } else if (needs_scaling || needs_pixel_conversion) {
    const int flags = needs_scaling ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    const auto iw = static_cast<int>(input.width), ih = static_cast<int>(input.height);
    const auto ow = static_cast<int>(output_width), oh = static_cast<int>(output_height);
    SwsPtr sws(sws_getContext(iw, ih, input.pixel_format, ow, oh, output_format, flags, nullptr, nullptr, nullptr));
    if (!sws) {
      if (needs_pixel_conversion) {
        rix::log::error(kLogTarget, fmt::format("Failed to create converter from {} to {}: {}",
                                                pixel_format_name(input.pixel_format), pixel_format_name(output_format),
                                                media_info::ffmpeg_error_text(AVERROR_INVALIDDATA)));
        return std::unexpected(H264EncoderError::pix_fmt_not_supported(input.pixel_format));
      }
      return std::unexpected(H264EncoderError::ffmpeg(AVERROR_INVALIDDATA));
    }
    // Captured RGB is full range; the encoded picture is BT.709 limited range.
    if (is_rgb(input.pixel_format) && !is_rgb(output_format)) {
      const int* table = sws_getCoefficients(SWS_CS_ITU709);
      const int ret = sws_setColorspaceDetails(sws.get(), table, 1, table, 0, 0, 1 << 16, 1 << 16);
      if (ret < 0) return std::unexpected(H264EncoderError::color_conversion(ret));
    }
    rix::log::debug(kLogTarget, "Created SOFTWARE scaler for pixel format conversion (CPU-intensive)",
                    {{"encoder", name},
                     {"src_format", pixel_format_name(input.pixel_format)},
                     {"src_size", size_text(iw, ih)},
                     {"dst_format", pixel_format_name(output_format)},
                     {"dst_size", size_text(ow, oh)},
                     {"needs_scaling", needs_scaling}});
    converter = Converter{std::move(sws), {input.pixel_format, iw, ih, output_format, ow, oh, flags}};
  } else {
    rix::log::debug(kLogTarget, "No pixel format conversion needed (zero-copy path)", {{"encoder", name}});
  }

  auto allocated = alloc_encoder_context(encoder, AVMEDIA_TYPE_VIDEO);
  if (!allocated) return std::unexpected(H264EncoderError::ffmpeg(allocated.error().code));
  CodecContextPtr ctx = std::move(*allocated);
  configure_video_context(*ctx, static_cast<int>(output_width), static_cast<int>(output_height),
                          pool ? pool->hw_format() : output_format, {input.time_base.num, input.time_base.den},
                          {input.frame_rate.num, input.frame_rate.den}, AVCOL_RANGE_MPEG);
  if (pool) {
    ctx->hw_frames_ctx = av_buffer_ref(pool->frames());
    if (ctx->hw_frames_ctx == nullptr) return std::unexpected(H264EncoderError::ffmpeg(AVERROR(ENOMEM)));
  }
  if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (crf_present) {
    ctx->bit_rate = 0;
  } else {
    set_bit_rates(*ctx, bit_rate_for(output_width, output_height, input.frame_rate, bpp));
  }

  if (encoder == nullptr || av_codec_is_encoder(encoder) == 0)
    return std::unexpected(H264EncoderError::ffmpeg(AVERROR_ENCODER_NOT_FOUND));
  const int ret = avcodec_open2(ctx.get(), encoder, options.slot());
  if (ret < 0) return std::unexpected(H264EncoderError::ffmpeg(ret));

  OpenedEncoder out;
  if (converter) {
    out.converted_frame =
        allocate_video_frame(output_format, static_cast<int>(output_width), static_cast<int>(output_height));
    if (!out.converted_frame) return std::unexpected(H264EncoderError::ffmpeg(AVERROR(ENOMEM)));
  }
  out.converter = std::move(converter);
  out.encoder = std::move(ctx);
  out.output_width = output_width;
  out.output_height = output_height;
  out.input_width = input.width;
  out.input_height = input.height;
  out.output_format = output_format;
  out.input_format = input.pixel_format;
  out.hw_frames = std::move(pool);
  return out;
}

}  // namespace rix::enc_ffmpeg::video::h264
