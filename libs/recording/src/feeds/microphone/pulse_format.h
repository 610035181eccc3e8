#pragma once
// How a PulseAudio device's format reads as a microphone configuration; shared
// by the microphone's device library and the diagnostics.

#include <optional>

#include "rix/base/error.h"
#include "rix/pulse/introspect.h"
#include "rix/recording/feeds/microphone/devices.h"

namespace rix::recording::feeds::microphone {

// The format a client receives from the device without conversion.
std::optional<SampleFormat> pulse_sample_format(pulse::SampleFormat format);
// The one configuration range of a device: its own rate, channels and format,
// with a buffer of 1 ms to 500 ms.
Result<SupportedConfigRange> pulse_config_range(const pulse::Device& device);

}  // namespace rix::recording::feeds::microphone
