#include "rix/media_info/audio_info.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rix::media_info {
namespace {

struct FormatRow {
  AVSampleFormat av;
  SampleFormat ours;
};

constexpr FormatRow kFormats[] = {
    {AV_SAMPLE_FMT_U8, {SampleKind::U8, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_U8P, {SampleKind::U8, SampleLayout::Planar}},
    {AV_SAMPLE_FMT_S16, {SampleKind::I16, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_S16P, {SampleKind::I16, SampleLayout::Planar}},
    {AV_SAMPLE_FMT_S32, {SampleKind::I32, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_S32P, {SampleKind::I32, SampleLayout::Planar}},
    {AV_SAMPLE_FMT_S64, {SampleKind::I64, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_S64P, {SampleKind::I64, SampleLayout::Planar}},
    {AV_SAMPLE_FMT_FLT, {SampleKind::F32, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_FLTP, {SampleKind::F32, SampleLayout::Planar}},
    {AV_SAMPLE_FMT_DBL, {SampleKind::F64, SampleLayout::Packed}},
    {AV_SAMPLE_FMT_DBLP, {SampleKind::F64, SampleLayout::Planar}},
};

// Channel masks of the layouts for 1..8 channels.
constexpr std::uint64_t kLayoutMasks[AudioInfo::kMaxChannels] = {
    AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,  AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
    AV_CH_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT1, AV_CH_LAYOUT_6POINT1,  AV_CH_LAYOUT_7POINT1,
};

}  // namespace

SampleFormat sample_format_from_av(AVSampleFormat format) {
  for (const auto& row : kFormats)
    if (row.av == format) return row.ours;
  return {};
}

AVSampleFormat sample_format_to_av(SampleFormat format) {
  for (const auto& row : kFormats)
    if (row.ours == format) return row.av;
  return AV_SAMPLE_FMT_NONE;
}

std::size_t bytes_per_sample(SampleFormat format) {
  const AVSampleFormat av = sample_format_to_av(format);
  return av == AV_SAMPLE_FMT_NONE ? 0 : static_cast<std::size_t>(av_get_bytes_per_sample(av));
}

std::string AudioInfoError::display() const {
  return fmt::format("Unsupported number of channels: {}", unsupported_channels);
}

Result<AudioInfo, AudioInfoError> AudioInfo::from_decoder(const AVCodecContext& decoder) {
  // The count is taken as 16 bits wide, as the error reports it.
  const auto count = static_cast<std::uint16_t>(decoder.ch_layout.nb_channels);
  if (count == 0 || count > kMaxChannels) return std::unexpected(AudioInfoError{count});
  AudioInfo info;
  info.sample_format = sample_format_from_av(decoder.sample_fmt);
  info.sample_rate = static_cast<std::uint32_t>(decoder.sample_rate);
  info.channels = count;
  info.time_base = {decoder.time_base.num, decoder.time_base.den};
  info.buffer_size = static_cast<std::uint32_t>(decoder.frame_size);
  info.is_wireless_transport = false;
  return info;
}

AVChannelLayout AudioInfo::channel_layout() const {
  const std::size_t count = std::clamp<std::size_t>(channels, 1, kMaxChannels);
  AVChannelLayout layout{};
  av_channel_layout_from_mask(&layout, kLayoutMasks[count - 1]);
  return layout;
}

Result<FramePtr> AudioInfo::wrap_frame_with_max_channels(std::span<const std::uint8_t> data,
                                                         std::size_t max_channels) const {
  const std::size_t in_channels = std::max<std::size_t>(channels, 1);
  const std::size_t out_channels = std::min({std::max<std::size_t>(max_channels, 1), in_channels, kMaxChannels});
  const AVSampleFormat av_format = sample_format_to_av(sample_format);
  const std::size_t b = bytes_per_sample(sample_format);
  if (b == 0) return fail("Cannot wrap audio without a sample format");

  const std::size_t frame_bytes = in_channels * b;
  const std::size_t samples = data.size() / frame_bytes;
  if (samples > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("Audio buffer is too large for one frame");

  FramePtr frame(av_frame_alloc());
  if (!frame) return fail("Failed to allocate an audio frame");
  frame->format = av_format;
  frame->nb_samples = static_cast<int>(samples);
  frame->sample_rate = static_cast<int>(sample_rate);
  av_channel_layout_default(&frame->ch_layout, static_cast<int>(out_channels));
  // FFmpeg allocates no buffers for zero samples; the empty frame is still valid.
  if (samples == 0) return frame;
  if (const int err = av_frame_get_buffer(frame.get(), 0); err < 0)
    return failf("Failed to allocate audio frame buffers ({} samples, {} channels)", samples, out_channels);

  const std::uint8_t* src = data.data();
  if (sample_format.layout == SampleLayout::Planar && in_channels > 1) {
    for (std::size_t u = 0; u < samples; ++u)
      for (std::size_t i = 0; i < out_channels; ++i)
        std::memcpy(frame->extended_data[i] + u * b, src + u * frame_bytes + i * b, b);
  } else if (sample_format.layout == SampleLayout::Packed && out_channels < in_channels) {
    const std::size_t out_bytes = out_channels * b;
    for (std::size_t u = 0; u < samples; ++u)
      std::memcpy(frame->data[0] + u * out_bytes, src + u * frame_bytes, out_bytes);
  } else {
    // Only whole sample frames: the plane holds no room for a partial one.
    std::memcpy(frame->data[0], src, samples * frame_bytes);
  }
  return frame;
}

}  // namespace rix::media_info
