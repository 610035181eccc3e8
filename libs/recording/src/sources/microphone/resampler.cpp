#include "rix/recording/sources/microphone/resampler.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libswresample/swresample.h>
}

namespace rix::recording {

namespace {
using media_info::SampleKind;

bool supported(SampleKind k) {
  return k == SampleKind::I16 || k == SampleKind::I32 || k == SampleKind::I64 || k == SampleKind::U8 ||
         k == SampleKind::F32 || k == SampleKind::F64;
}

std::int64_t sat_mul_div_ceil(std::int64_t a, std::int64_t b, std::int64_t c) {
  const __int128 v = (static_cast<__int128>(a) * b + c - 1) / c;
  return v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                      : static_cast<std::int64_t>(v);
}
}  // namespace

void MicResampler::Free::operator()(SwrContext* c) const noexcept { swr_free(&c); }

std::optional<MicResampler> MicResampler::create(std::uint32_t device_rate, std::uint16_t device_channels,
                                                 SampleKind device_kind, const media_info::AudioInfo& target) {
  if (!supported(device_kind)) return std::nullopt;
  AVChannelLayout in_layout{};
  av_channel_layout_default(&in_layout, std::clamp<int>(device_channels, 1, 8));
  AVChannelLayout out_layout = target.channel_layout();
  const auto in_fmt = media_info::sample_format_to_av({device_kind, media_info::SampleLayout::Packed});
  const auto out_fmt = media_info::sample_format_to_av(target.sample_format);
  SwrContext* raw = nullptr;
  const int err = swr_alloc_set_opts2(&raw, &out_layout, out_fmt, static_cast<int>(target.sample_rate), &in_layout,
                                      in_fmt, static_cast<int>(device_rate), 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  MicResampler r;
  r.swr_.reset(raw);
  if (err < 0 || raw == nullptr || swr_init(raw) < 0) return std::nullopt;
  r.target_ = target;
  r.device_rate_ = device_rate;
  r.device_channels_ = device_channels;
  r.device_kind_ = device_kind;
  return r;
}

std::optional<std::pair<timestamp::Timestamp, media_info::FramePtr>> MicResampler::resample(
    std::span<const std::uint8_t> bytes, std::uint32_t rate, std::uint16_t channels, SampleKind kind,
    const timestamp::Timestamp& captured) {
  if (!supported(kind)) return std::nullopt;
  media_info::AudioInfo in;
  in.sample_format = {kind, media_info::SampleLayout::Packed};
  in.sample_rate = rate;
  in.channels = channels;
  in.time_base = {1, 1'000'000};
  in.buffer_size = 1024;
  auto input = in.wrap_frame_with_max_channels(bytes, 8);
  if (!input) return std::nullopt;
  const std::int64_t in_samples = (*input)->nb_samples;
  std::int64_t capacity =
      sat_mul_div_ceil(in_samples, std::max<std::int64_t>(target_.sample_rate, 1), std::max<std::int64_t>(rate, 1));
  const std::int64_t delay = swr_get_delay(swr_.get(), std::max<std::int64_t>(target_.sample_rate, 1));
  if (delay > 0) capacity = std::min<std::int64_t>(capacity + delay, std::numeric_limits<std::int32_t>::max());
  capacity = std::min<std::int64_t>(capacity + 16, std::numeric_limits<std::int32_t>::max());

  media_info::FramePtr out(av_frame_alloc());
  if (!out) return std::nullopt;
  out->format = media_info::sample_format_to_av(target_.sample_format);
  out->sample_rate = static_cast<int>(target_.sample_rate);
  out->ch_layout = target_.channel_layout();
  out->nb_samples = static_cast<int>(capacity);
  if (av_frame_get_buffer(out.get(), 0) < 0) return std::nullopt;
  const int converted =
      swr_convert(swr_.get(), out->extended_data, static_cast<int>(capacity),
                  const_cast<const std::uint8_t**>((*input)->extended_data), static_cast<int>(in_samples));
  if (converted <= 0) return std::nullopt;
  out->nb_samples = converted;
  return std::pair(captured, std::move(out));
}

}  // namespace rix::recording
