#pragma once
// A mixer driven on a synthetic timeline: frames stamped at chosen offsets
// from a start, ticks at chosen elapsed times, the output collected. Used by
// the mixer tests and the mixer benchmark.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/sources/audio_mixer.h"

namespace rix::recording::sources::audio_mixer::testing {

using media_info::AudioInfo;
using media_info::FramePtr;
using media_info::SampleFormat;
using media_info::SampleKind;
using media_info::SampleLayout;
using timestamp::Duration;
using timestamp::Instant;
using timestamp::MachAbsoluteTime;
using timestamp::Timestamps;

inline constexpr SampleFormat kF32{SampleKind::F32, SampleLayout::Packed};
inline constexpr SampleFormat kS16{SampleKind::I16, SampleLayout::Packed};
inline constexpr SampleFormat kF32Planar{SampleKind::F32, SampleLayout::Planar};

inline AudioInfo audio_info(SampleFormat format, uint32_t rate, std::size_t channels, uint32_t buffer_size = 0,
                            bool wireless = false) {
  AudioInfo info;
  info.sample_format = format;
  info.sample_rate = rate;
  info.channels = channels;
  info.time_base = {1, static_cast<int32_t>(rate)};
  info.buffer_size = buffer_size;
  info.is_wireless_transport = wireless;
  return info;
}

// A sine of `hz` at `amplitude` (0 for silence), sample `first` onwards.
inline FramePtr make_frame(const AudioInfo& info, int samples, double hz = 0, double amplitude = 0, int64_t first = 0) {
  FramePtr f(av_frame_alloc());
  f->format = media_info::sample_format_to_av(info.sample_format);
  f->sample_rate = static_cast<int>(info.sample_rate);
  f->nb_samples = samples;
  av_channel_layout_from_mask(&f->ch_layout, channel_layout_mask(info.channels));
  if (av_frame_get_buffer(f.get(), 0) < 0) return {};
  const int channels = f->ch_layout.nb_channels;
  const bool planar = info.sample_format.layout == SampleLayout::Planar;
  for (int i = 0; i < samples; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(first + i) /
                                          static_cast<double>(info.sample_rate));
    for (int c = 0; c < channels; ++c) {
      if (info.sample_format.kind == SampleKind::I16) {
        auto* p = reinterpret_cast<int16_t*>(planar ? f->extended_data[c] : f->data[0]);
        p[planar ? i : i * channels + c] = static_cast<int16_t>(std::lround(v * 32767));
      } else {
        auto* p = reinterpret_cast<float*>(planar ? f->extended_data[c] : f->data[0]);
        p[planar ? i : i * channels + c] = static_cast<float>(v);
      }
    }
  }
  return f;
}

struct MixerRig {
  Timestamps start = Timestamps::now();
  std::shared_ptr<const timestamp::MasterClock> clock =
      std::make_shared<const timestamp::MasterClock>(timestamp::MasterClock::starting_at(start));
  std::vector<AudioSender> inputs;
  std::optional<AudioReceiver> output;
  std::optional<HealthReceiver> health;
  std::optional<AudioMixer> mixer;
  std::optional<rt::CancellationToken> capture_token;
  std::vector<float> mixed;  // interleaved stereo output collected so far
  std::vector<Timestamp> stamps;
  std::vector<uint64_t> frame_samples;

  // Builds the mixer over the inputs; `required` sets a capture token.
  Status build(const std::vector<AudioInfo>& infos, bool required = false, std::size_t output_capacity = 4096) {
    AudioMixerBuilder builder(start, clock);
    for (const auto& info : infos) {
      auto [tx, rx] = rt::unbounded_channel<AudioItem>();
      inputs.push_back(std::move(tx));
      builder.add_source(info, std::move(rx));
    }
    auto [htx, hrx] = health_channel();
    health.emplace(std::move(hrx));
    builder = std::move(builder).with_health_tx(std::move(htx));
    if (required) {
      capture_token.emplace();
      builder = std::move(builder).with_required_inputs(*capture_token);
    }
    auto [otx, orx] = rt::channel<AudioItem>(output_capacity);
    output.emplace(std::move(orx));
    auto built = std::move(builder).build(std::move(otx));
    if (!built) return std::unexpected(built.error());
    mixer.emplace(std::move(*built));
    return {};
  }

  Timestamp at(Duration offset) const { return Timestamp(start.instant + offset); }

  void send(std::size_t input, FramePtr frame, Duration offset) {
    (void)inputs[input].try_send(AudioItem{std::move(frame), at(offset)});
  }

  // Ticks as if `elapsed` had passed since the start, then collects output.
  Result<bool> tick_at(Duration elapsed) {
    const Timestamp now = MachAbsoluteTime{start.mach_absolute_time.ticks + elapsed.saturating_nanos()};
    auto r = mixer->tick(now, start.instant + elapsed);
    collect();
    return r;
  }

  void collect() {
    while (auto item = output->try_recv()) {
      const AVFrame* f = item->frame.get();
      const auto* p = reinterpret_cast<const float*>(f->data[0]);
      mixed.insert(mixed.end(), p, p + static_cast<std::size_t>(f->nb_samples) * 2);
      stamps.push_back(item->captured);
      frame_samples.push_back(static_cast<uint64_t>(f->nb_samples));
    }
  }

  std::vector<std::string> health_events() {
    std::vector<std::string> names;
    while (auto e = health->try_recv()) names.emplace_back(e->name());
    return names;
  }
};

}  // namespace rix::recording::sources::audio_mixer::testing
