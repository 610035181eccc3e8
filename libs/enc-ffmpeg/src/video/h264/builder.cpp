// Building an H.264 encoder: the candidates in order until one opens, for an
// output file (build), for packets handed back (build_standalone), or fed with
// hardware frames directly (build_videotoolbox_hw_input).

#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/log/log.h"

namespace rix::enc_ffmpeg::video::h264 {
namespace {

bool is_hardware_name(const std::string& name) {
  return name == "h264_videotoolbox" || name == "h264_nvenc" || name == "h264_qsv" || name == "h264_amf" ||
         name == "h264_mf" || name == "h264_vaapi";
}

float log_fps(const VideoInfo& input) {
  return static_cast<float>(input.frame_rate.num) /
         static_cast<float>(input.frame_rate.den < 2 ? 1 : input.frame_rate.den);
}

void log_odd_adjustment(const H264EncoderBuilder& b, std::pair<std::uint32_t, std::uint32_t> out, const char* message) {
  const auto raw = b.output_size.value_or(std::pair{b.input.width, b.input.height});
  if (raw != out)
    rix::log::warn(kLogTarget, message,
                   {{"raw_width", raw.first},
                    {"raw_height", raw.second},
                    {"output_width", out.first},
                    {"output_height", out.second}});
}

// Adds the encoder's stream: time base 1/90000, the input's real frame rate,
// the codec parameters of the opened context.
Result<unsigned, H264EncoderError> add_stream(AVFormatContext& output, const AVCodecContext& ctx,
                                              const VideoInfo& input) {
  AVStream* stream = avformat_new_stream(&output, nullptr);
  if (stream == nullptr) return std::unexpected(H264EncoderError::ffmpeg(AVERROR_UNKNOWN));
  stream->time_base = {1, 90000};
  stream->r_frame_rate = {input.frame_rate.num, input.frame_rate.den};
  const int ret = avcodec_parameters_from_context(stream->codecpar, &ctx);
  if (ret < 0) return std::unexpected(H264EncoderError::ffmpeg(ret));
  return static_cast<unsigned>(stream->index);
}

H264Encoder encoder_from(OpenedEncoder opened, unsigned stream_index) {
  H264Encoder e;
  e.base = EncoderBase(stream_index);
  e.converter = std::move(opened.converter);
  e.converted_frame = std::move(opened.converted_frame);
  e.encoder = std::move(opened.encoder);
  e.output_width = opened.output_width;
  e.output_height = opened.output_height;
  e.input_width = opened.input_width;
  e.input_height = opened.input_height;
  e.output_format = opened.output_format;
  e.input_format = opened.input_format;
  e.hw_frames = std::move(opened.hw_frames);
  return e;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> H264EncoderBuilder::even_output_size() const {
  const auto raw = output_size.value_or(std::pair{input.width, input.height});
  auto even = [](std::uint32_t v) { return std::max<std::uint32_t>(v & ~1U, 2); };
  return {even(raw.first), even(raw.second)};
}

Result<H264Encoder, H264EncoderError> H264EncoderBuilder::build(AVFormatContext& output) const {
  const auto out = even_output_size();
  log_odd_adjustment(*this, out, "Auto-adjusted odd dimensions to even for H264 encoding");
  auto candidates = encoder_candidates(input, preset, encoders, export_mode, crf);
  if (candidates.empty()) return std::unexpected(H264EncoderError::codec_not_found());

  std::optional<H264EncoderError> last_error;
  for (auto& candidate : candidates) {
    const std::string name = candidate.encoder->name;
    auto opened = open_candidate(candidate.encoder, std::move(candidate.options), input, out.first, out.second, bpp,
                                 external_conversion, crf.has_value(), false, hw_frames_factory);
    Result<unsigned, H264EncoderError> stream = std::unexpected(H264EncoderError::ffmpeg(AVERROR_UNKNOWN));
    if (opened) {
      stream = add_stream(output, *opened->encoder, input);
      if (stream) {
        const float fps = log_fps(input);
        if (is_hardware_name(name)) {
          rix::log::info(kLogTarget, "Selected hardware H264 encoder",
                         {{"encoder", name}, {"width", input.width}, {"height", input.height}, {"fps", fps}});
        } else if (exceeds_hardware_capability(input, preset, export_mode)) {
          rix::log::warn(kLogTarget,
                         "Using SOFTWARE encoder for high throughput (hardware cannot keep up at this resolution/fps)",
                         {{"encoder", name},
                          {"width", input.width},
                          {"height", input.height},
                          {"fps", fps},
                          {"preset", preset_name(preset)}});
        } else {
          rix::log::warn(kLogTarget, "Using SOFTWARE H264 encoder (high CPU usage expected)",
                         {{"encoder", name}, {"width", input.width}, {"height", input.height}, {"fps", fps}});
        }
        return encoder_from(std::move(*opened), *stream);
      }
    }
    const H264EncoderError& err = opened ? stream.error() : opened.error();
    rix::log::debug(kLogTarget, fmt::format("Encoder {} init failed: {}", name, err.debug()));
    last_error = err;
  }
  return std::unexpected(*last_error);
}

Result<h264_packet::H264PacketEncoder, H264EncoderError> H264EncoderBuilder::build_standalone() const {
  const auto out = even_output_size();
  log_odd_adjustment(*this, out, "Auto-adjusted odd dimensions to even for H264 encoding (standalone)");
  auto candidates = encoder_candidates(input, preset, encoders, export_mode, crf);
  if (candidates.empty()) return std::unexpected(H264EncoderError::codec_not_found());

  std::optional<H264EncoderError> last_error;
  for (auto& candidate : candidates) {
    const std::string name = candidate.encoder->name;
    auto opened = open_candidate(candidate.encoder, std::move(candidate.options), input, out.first, out.second, bpp,
                                 external_conversion, crf.has_value(), true, hw_frames_factory);
    if (!opened) {
      rix::log::debug(kLogTarget, fmt::format("Standalone encoder {} init failed: {}", name, opened.error().debug()));
      last_error = opened.error();
      continue;
    }
    rix::log::debug(kLogTarget, "Selected standalone H264 encoder",
                    {{"encoder", name},
                     {"input_width", input.width},
                     {"input_height", input.height},
                     {"output_width", out.first},
                     {"output_height", out.second},
                     {"fps", log_fps(input)}});
    h264_packet::H264PacketEncoder e;
    e.encoder = std::move(opened->encoder);
    e.converter = std::move(opened->converter);
    e.converted_frame = std::move(opened->converted_frame);
    e.encoder_name = name;
    e.time_base = input.time_base;
    e.frame_rate = input.frame_rate;
    e.packet.reset(av_packet_alloc());
    e.output_width = opened->output_width;
    e.output_height = opened->output_height;
    e.input_width = opened->input_width;
    e.input_height = opened->input_height;
    e.output_format = opened->output_format;
    e.input_format = opened->input_format;
    e.hw_frames = std::move(opened->hw_frames);
    return e;
  }
  return std::unexpected(*last_error);
}

Result<H264Encoder, H264EncoderError> H264EncoderBuilder::build_videotoolbox_hw_input(AVFormatContext& output) const {
  if (input.pixel_format != AV_PIX_FMT_NV12)
    return std::unexpected(H264EncoderError::hw_input(
        fmt::format("input pixel format {} is not NV12", media_info::pixel_format_name(input.pixel_format))));
  if (output_size && (output_size->first != input.width || output_size->second != input.height))
    return std::unexpected(
        H264EncoderError::hw_input(fmt::format("scaling {}x{} -> {}x{} requires the software input path", input.width,
                                               input.height, output_size->first, output_size->second)));
  if (input.width % 2 != 0 || input.height % 2 != 0)
    return std::unexpected(H264EncoderError::invalid_output_dimensions(input.width, input.height));
  if (force_software_encoder() || exceeds_hardware_capability(input, preset, export_mode))
    return std::unexpected(H264EncoderError::hw_input("software encoder required for this resolution/frame rate"));
  if (crf) return std::unexpected(H264EncoderError::hw_input("CRF encoding uses libx264"));

  const AVCodec* codec = avcodec_find_encoder_by_name(kHardwareEncoder);
  if (codec == nullptr) return std::unexpected(H264EncoderError::codec_not_found());
  auto candidates =
      encoder_candidates(input, preset, std::vector<std::string>{kHardwareEncoder}, export_mode, std::nullopt);
  if (candidates.empty()) return std::unexpected(H264EncoderError::codec_not_found());
  Dictionary options = std::move(candidates.front().options);

  const auto w = static_cast<int>(input.width), h = static_cast<int>(input.height);
  auto pool = make_hw_frames(hw_frames_factory, w, h);
  if (!pool) return std::unexpected(H264EncoderError::hw_input(pool.error().display()));

  auto allocated = alloc_encoder_context(codec, AVMEDIA_TYPE_VIDEO);
  if (!allocated) return std::unexpected(H264EncoderError::ffmpeg(allocated.error().code));
  CodecContextPtr ctx = std::move(*allocated);
  configure_video_context(*ctx, static_cast<int>(input.width), static_cast<int>(input.height), (*pool)->hw_format(),
                          {input.time_base.num, input.time_base.den}, {input.frame_rate.num, input.frame_rate.den},
                          AVCOL_RANGE_MPEG);
  set_bit_rates(*ctx, bit_rate_for(input.width, input.height, input.frame_rate, bpp));
  ctx->hw_frames_ctx = av_buffer_ref((*pool)->frames());
  if (const int ret = avcodec_open2(ctx.get(), codec, options.slot()); ret < 0)
    return std::unexpected(H264EncoderError::ffmpeg(ret));
  const unsigned stream = RIX_TRY(add_stream(output, *ctx, input));
  rix::log::info(kLogTarget, "Selected hardware H264 encoder with zero-copy VideoToolbox input",
                 {{"width", input.width}, {"height", input.height}, {"fps", log_fps(input)}});

  H264Encoder e;
  e.base = EncoderBase(stream);
  e.encoder = std::move(ctx);
  e.hw_frames = std::move(*pool);
  e.output_width = e.input_width = input.width;
  e.output_height = e.input_height = input.height;
  e.output_format = e.hw_frames->hw_format();
  e.input_format = AV_PIX_FMT_NV12;
  return e;
}

}  // namespace rix::enc_ffmpeg::video::h264
