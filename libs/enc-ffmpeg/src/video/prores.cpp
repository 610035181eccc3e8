#include "rix/enc_ffmpeg/video/prores.h"

namespace rix::enc_ffmpeg::video::prores {

Result<ProResEncoder, ProResBuildError> ProResEncoderBuilder::build(AVFormatContext& output) const {
  constexpr AVPixelFormat kFormat = AV_PIX_FMT_YUVA444P10LE;
  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  if (codec == nullptr) return std::unexpected(ProResBuildError::codec_not_found());
  const auto [ow, oh] = output_size.value_or(std::pair{input.width, input.height});
  const int w = static_cast<int>(ow), h = static_cast<int>(oh);

  std::optional<Converter> converter;
  if (input.pixel_format != kFormat || ow != input.width || oh != input.height) {
    SwsPtr sws(sws_getContext(static_cast<int>(input.width), static_cast<int>(input.height), input.pixel_format, w, h,
                              kFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return std::unexpected(ProResBuildError::ffmpeg(AVERROR_INVALIDDATA));
    converter = Converter{std::move(sws),
                          {input.pixel_format, static_cast<int>(input.width), static_cast<int>(input.height), kFormat,
                           w, h, SWS_BICUBIC}};
  }
  auto allocated = alloc_encoder_context(codec, AVMEDIA_TYPE_VIDEO);
  if (!allocated) return std::unexpected(ProResBuildError::ffmpeg(allocated.error().code));
  CodecContextPtr ctx = std::move(*allocated);
  configure_video_context(*ctx, w, h, kFormat, {input.time_base.num, input.time_base.den},
                          {input.frame_rate.num, input.frame_rate.den}, AVCOL_RANGE_JPEG);
  Dictionary options;
  options.set("profile", "4444");
  options.set("alpha_bits", "16");
  if (const int ret = avcodec_open2(ctx.get(), codec, options.slot()); ret < 0)
    return std::unexpected(ProResBuildError::ffmpeg(ret));

  AVStream* stream = avformat_new_stream(&output, nullptr);
  if (stream == nullptr) return std::unexpected(ProResBuildError::ffmpeg(AVERROR_UNKNOWN));
  stream->time_base = ctx->time_base;
  stream->r_frame_rate = ctx->framerate;
  if (const int ret = avcodec_parameters_from_context(stream->codecpar, ctx.get()); ret < 0)
    return std::unexpected(ProResBuildError::ffmpeg(ret));

  ProResEncoder e;
  e.base = EncoderBase(static_cast<unsigned>(stream->index));
  if (converter) {
    e.converted_frame = allocate_video_frame(kFormat, w, h);
    if (!e.converted_frame) return std::unexpected(ProResBuildError::ffmpeg(AVERROR(ENOMEM)));
  }
  e.converter = std::move(converter);
  e.codec = std::move(ctx);
  return e;
}

Result<void, QueueFrameError> ProResEncoder::queue_frame(FramePtr frame, Duration timestamp, PacketSink& sink) {
  base.update_pts(*frame, timestamp, codec->time_base);
  AVFrame* to_send = frame.get();
  if (converter) {
    if (auto r = converter->run(*frame, *converted_frame); !r)
      return std::unexpected(QueueFrameError(QueueFrameError::Kind::Converter, r.error()));
    converted_frame->pts = frame->pts;
    to_send = converted_frame.get();
  }
  if (const int ret = avcodec_send_frame(codec.get(), to_send); ret < 0)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{ret}));
  if (auto r = base.process_packets(sink, *codec); !r)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, r.error()));
  return {};
}

}  // namespace rix::enc_ffmpeg::video::prores
