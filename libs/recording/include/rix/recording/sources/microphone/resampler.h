#pragma once
// Conversion of raw interleaved microphone buffers into the pipeline's audio
// format (rate, channel count, sample format). Unsupported device formats,
// a context that cannot be built and a conversion that yields nothing all
// give nothing, never an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "rix/media_info/audio_info.h"
#include "rix/timestamp/timestamp.h"

struct SwrContext;

namespace rix::recording {

class MicResampler {
 public:
  // A resampler from the device's interleaved format to `target`; nothing
  // for an unsupported device format or when the context cannot be built.
  static std::optional<MicResampler> create(std::uint32_t device_rate, std::uint16_t device_channels,
                                            media_info::SampleKind device_kind, const media_info::AudioInfo& target);

  // The converted frame with the capture timestamp, or nothing.
  std::optional<std::pair<timestamp::Timestamp, media_info::FramePtr>> resample(std::span<const std::uint8_t> bytes,
                                                                                std::uint32_t rate,
                                                                                std::uint16_t channels,
                                                                                media_info::SampleKind kind,
                                                                                const timestamp::Timestamp& captured);

  std::uint32_t device_rate() const { return device_rate_; }
  std::uint16_t device_channels() const { return device_channels_; }
  media_info::SampleKind device_kind() const { return device_kind_; }

 private:
  struct Free {
    void operator()(SwrContext* c) const noexcept;
  };
  MicResampler() = default;
  std::unique_ptr<SwrContext, Free> swr_;
  media_info::AudioInfo target_;
  std::uint32_t device_rate_ = 0;
  std::uint16_t device_channels_ = 0;
  media_info::SampleKind device_kind_ = media_info::SampleKind::None;
};

}  // namespace rix::recording
