// Setting up an MP4Encoder: validation, the output path, the writer with its
// video input (size, bit rate, key-frame interval, BT.709) and optional AAC
// input with a resampler for rates above 48 kHz.

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "rix/enc_avfoundation/mp4.h"
#include "rix/log/log.h"

namespace rix::enc_avfoundation::mp4 {
namespace {

std::string audio_debug(const AudioInfo& a) {
  return fmt::format(
      "AudioInfo {{ sample_format: {}, sample_rate: {}, channels: {}, time_base: {}/{}, buffer_size: {}, "
      "is_wireless_transport: {} }}",
      av_get_sample_fmt_name(media_info::sample_format_to_av(a.sample_format)) ?: "none", a.sample_rate, a.channels,
      a.time_base.num, a.time_base.den, a.buffer_size, a.is_wireless_transport);
}

}  // namespace

const char* profile_name(BitrateProfile p) {
  switch (p) {
    case BitrateProfile::Compatibility: return "Compatibility";
    case BitrateProfile::Balanced: return "Balanced";
    case BitrateProfile::Ultra: return "Ultra";
  }
  return "Balanced";
}

std::string InitError::display() const {
  switch (kind_) {
    case Kind::AssetWriterCreate: return "AssetWriterCreate/" + text_;
    case Kind::VideoAssetWriterInputCreate: return "VideoAssetWriterInputCreate/" + text_;
    case Kind::AddVideoInput: return "AddVideoInput/" + text_;
    case Kind::AudioAssetWriterInputCreate: return "AudioAssetWriterInputCreate/" + text_;
    case Kind::AddAudioInput: return "AddAudioInput/" + text_;
    case Kind::AudioResampler: return "AudioResampler/" + text_;
    case Kind::InvalidConfig: return "InvalidConfig: " + text_;
    case Kind::OutputPath: return "OutputPath: " + text_;
    case Kind::StartWritingFailed: return "StartWritingFailed: " + text_;
  }
  return text_;
}

float video_bit_rate(std::uint32_t width, std::uint32_t height, float fps, BitrateProfile profile, bool instant_mode) {
  const float pixels = static_cast<float>(height) * static_cast<float>(width);
  const float capped = std::min(fps, 60.0F);
  if (instant_mode) return 1'500'000.0F + 1'500'000.0F * pixels / 2'073'600.0F + 500'000.0F * capped / 30.0F;
  const float base = capped / 30.0F * pixels;
  switch (profile) {
    case BitrateProfile::Compatibility: return std::clamp(base * 2.5F, 2'500'000.0F, 10'000'000.0F);
    case BitrateProfile::Balanced: return std::max(base * 5.0F, 8'000'000.0F);
    case BitrateProfile::Ultra: return std::clamp(base * 10.0F, 8'000'000.0F, 120'000'000.0F);
  }
  return 0;
}

std::int32_t key_frame_interval(float fps) {
  const float v = std::max(std::floor(0.75F * fps), 1.0F);
  if (!(v < 2147483648.0F)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

Result<std::unique_ptr<MP4Encoder>, InitError> MP4Encoder::init(std::filesystem::path path, VideoInfo video_config,
                                                                std::optional<AudioInfo> audio_config,
                                                                std::optional<std::uint32_t> output_height,
                                                                BitrateProfile bitrate_profile, bool instant_mode) {
  using K = InitError::Kind;
  auto error = [](K kind, std::string text) { return std::unexpected(InitError(kind, std::move(text))); };
  rix::log::info(kLogTarget, "Initializing AVFoundation MP4 encoder (VideoToolbox hardware encoding)",
                 {{"width", video_config.width},
                  {"height", video_config.height},
                  {"pixel_format", media_info::pixel_format_name(video_config.pixel_format)},
                  {"frame_rate", fmt::format("{}/{}", video_config.frame_rate.num, video_config.frame_rate.den)},
                  {"output_height", output_height ? std::to_string(*output_height) : std::string("None")},
                  {"has_audio", audio_config.has_value()},
                  {"instant_mode", instant_mode}});
  rix::log::debug(kLogTarget, media_info::debug_string(video_config));
  if (audio_config) rix::log::debug(kLogTarget, audio_debug(*audio_config));

  if (video_config.width == 0 || video_config.height == 0)
    return error(K::InvalidConfig,
                 fmt::format("Video dimensions must be non-zero, got {}x{}", video_config.width, video_config.height));
  if (video_config.frame_rate.num <= 0 || video_config.frame_rate.den <= 0)
    return error(K::InvalidConfig, fmt::format("Frame rate components must be positive, got {}/{}",
                                               video_config.frame_rate.num, video_config.frame_rate.den));

  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path())) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return error(K::OutputPath,
                   fmt::format("Failed to create parent directory {}: {}", path.parent_path().string(), ec.message()));
  }
  if (std::error_code ec; std::filesystem::exists(path, ec)) {
    rix::log::warn(kLogTarget, "Output file already exists, removing before creating AVAssetWriter",
                   {{"path", path.string()}});
    if (!std::filesystem::remove(path, ec) || ec)
      return error(K::OutputPath,
                   fmt::format("Failed to remove existing output file {}: {}", path.string(), ec.message()));
  }

  auto writer = asset_writer::AssetWriter::create(path);
  if (!writer) return error(K::AssetWriterCreate, writer.error().display());

  std::unique_ptr<MP4Encoder> e(new MP4Encoder());
  e->writer_ = std::move(*writer);
  std::uint32_t out_h = output_height.value_or(video_config.height) & ~1U;
  if (out_h == 0) out_h = 2;
  auto out_w =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(out_h) * video_config.width / video_config.height) & ~1U;
  if (out_w == 0) out_w = 2;
  e->out_width_ = out_w;
  e->out_height_ = out_h;

  const float fps = static_cast<float>(video_config.frame_rate.num) / static_cast<float>(video_config.frame_rate.den);
  e->bit_rate_ = video_bit_rate(out_w, out_h, fps, bitrate_profile, instant_mode);
  rix::log::debug(kLogTarget, fmt::format("recording bitrate: {}", e->bit_rate_),
                  {{"instant_mode", instant_mode}, {"bitrate_profile", profile_name(bitrate_profile)}});
  e->key_frame_interval_ = key_frame_interval(fps);

  asset_writer::VideoSettings vs;
  vs.width = out_w;
  vs.height = out_h;
  vs.source = video_config;
  vs.average_bit_rate = e->bit_rate_;
  vs.allow_frame_reordering = bitrate_profile == BitrateProfile::Ultra && !instant_mode;
  vs.expected_source_frame_rate = fps;
  vs.max_key_frame_interval = e->key_frame_interval_;
  auto video_input = e->writer_->add_video_input(vs);
  if (!video_input) return error(K::VideoAssetWriterInputCreate, video_input.error().reason);
  e->video_input_ = *video_input;
  e->video_input_->set_expects_media_data_in_real_time(true);

  if (audio_config) {
    rix::log::debug(kLogTarget, audio_debug(*audio_config));
    e->audio_target_rate_ = std::min<std::uint32_t>(audio_config->sample_rate, 48000);
    if (audio_config->sample_rate > 48000) {
      rix::log::info(kLogTarget, fmt::format("Audio sample rate {} exceeds AAC max {}, resampling",
                                             audio_config->sample_rate, 48000));
      e->resampler_layout_ = audio_config->channel_layout();
      e->resampler_format_ = media_info::sample_format_to_av(audio_config->sample_format);
      SwrContext* swr = nullptr;
      int ret = swr_alloc_set_opts2(&swr, &e->resampler_layout_, e->resampler_format_, 48000, &e->resampler_layout_,
                                    e->resampler_format_, static_cast<int>(audio_config->sample_rate), 0, nullptr);
      e->audio_resampler_.reset(swr);
      if (ret >= 0) ret = swr_init(swr);
      if (ret < 0) return error(K::AudioResampler, media_info::ffmpeg_error_text(ret));
    }
    asset_writer::AudioSettings as{static_cast<std::uint32_t>(audio_config->channels), e->audio_target_rate_};
    auto audio_input = e->writer_->add_audio_input(as);
    if (!audio_input) return error(K::AudioAssetWriterInputCreate, audio_input.error().reason);
    e->audio_input_ = *audio_input;
    e->audio_input_->set_expects_media_data_in_real_time(true);
  }

  if (!e->writer_->start_writing()) return error(K::StartWritingFailed, e->writer_->error_text());
  e->video_config_ = video_config;
  e->input_width_ = video_config.width;
  e->input_height_ = video_config.height;
  e->instant_mode_ = instant_mode;
  return e;
}

MP4Encoder::~MP4Encoder() { (void)finish(std::nullopt); }

}  // namespace rix::enc_avfoundation::mp4
