#pragma once
// How a PulseAudio device reads as a microphone: its format and configuration
// (shared with the diagnostics), and the device library over one snapshot.

#include <memory>
#include <optional>
#include <string>

#include "rix/base/error.h"
#include "rix/pulse/introspect.h"
#include "rix/recording/feeds/microphone/devices.h"

namespace rix::recording::feeds::microphone {

// The format a client receives from the device without conversion.
std::optional<SampleFormat> pulse_sample_format(pulse::SampleFormat format);
// The one configuration range of a device: its own rate, channels and format,
// with a buffer of 1 ms to 500 ms.
Result<SupportedConfigRange> pulse_config_range(const pulse::Device& device);
// The device library over one look at the server (or its failure).
std::shared_ptr<AudioDeviceLibrary> pulse_device_library(Result<pulse::Snapshot> snapshot);
// The internal name of the microphone with the server's index `id`.
Result<std::string> pulse_source_name(const pulse::Snapshot& snapshot, std::uint32_t id);

}  // namespace rix::recording::feeds::microphone
