#pragma once
// Microphones: finding input devices, choosing the configuration a device is
// opened with, and sizing its buffer.
//
// Devices come from an audio device library. The system's library asks the
// PulseAudio server: its input devices are the sources that are not monitors
// of sinks, a device's id is the server's source index and its name the
// source's description. The server runs a source at one configuration (it
// would convert others, but that one is never resampled), so a device offers
// exactly that one configuration range, with a buffer of 1 ms to 500 ms.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/audio/latency.h"
#include "rix/base/error.h"

namespace rix::recording::feeds::microphone {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
std::size_t bytes_per_sample(SampleFormat format);
// "I8", "I16", ... "F64": the debug names.
std::string_view sample_format_name(SampleFormat format);
// Only I16, I32, I64, U8, F32 and F64 are used for a microphone.
bool usable_for_microphone(SampleFormat format);

// A buffer-size range in frames, or unspecified.
struct BufferSizeRange {
  bool specified = false;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  friend bool operator==(const BufferSizeRange&, const BufferSizeRange&) = default;
};

struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  BufferSizeRange buffer_size;
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const SupportedConfigRange&, const SupportedConfigRange&) = default;
};

struct StreamConfig {
  BufferSizeRange buffer_size;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

struct MicrophoneDeviceSettings {
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  friend bool operator==(const MicrophoneDeviceSettings&, const MicrophoneDeviceSettings&) = default;
};

// A device as the library identifies it.
struct AudioDevice {
  std::uint32_t id = 0;
  bool is_default = false;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct DeviceWithConfig {
  std::string name;
  AudioDevice device;
  StreamConfig config;
};

// How a stream's buffer is set: fixed at `frames`, or the device's default.
struct BufferChoice {
  bool fixed = false;
  std::uint32_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const BufferChoice&, const BufferChoice&) = default;
};

// The audio device library, as the microphone code relies on it.
class AudioDeviceLibrary {
 public:
  virtual ~AudioDeviceLibrary() = default;
  virtual Result<AudioDevice> default_input_device() = 0;
  // The ids of the devices that have the input scope.
  virtual Result<std::vector<std::uint32_t>> input_scope_devices() = 0;
  virtual bool supports_input(std::uint32_t id) = 0;
  // Every device, in list order.
  virtual Result<std::vector<AudioDevice>> devices() = 0;
  virtual Result<std::string> name(std::uint32_t id) = 0;
  virtual Result<StreamConfig> default_input_config(std::uint32_t id) = 0;
  virtual Result<std::vector<SupportedConfigRange>> supported_input_configs(std::uint32_t id) = 0;
};

// The PulseAudio server's devices as they are when called (`server`: none
// for the one the environment names). An unreachable server reads as a
// library whose lists cannot be read.
std::shared_ptr<AudioDeviceLibrary> pulse_device_library(const std::optional<std::string>& server = std::nullopt);

// What a stream on a PulseAudio device is opened on: the source's internal
// name, found again by the device's id in a fresh look at the server.
Result<std::string> pulse_source_name(const std::optional<std::string>& server, std::uint32_t id);

// Names of the input devices, the default first, each once.
std::vector<std::string> list_names(AudioDeviceLibrary& library);
// The default input device with the configuration chosen without settings.
std::optional<DeviceWithConfig> default_device(AudioDeviceLibrary& library);
// Name → (device, configuration); a name met again keeps its first entry.
std::map<std::string, std::pair<AudioDevice, StreamConfig>> list_with_settings(
    AudioDeviceLibrary& library, const std::optional<MicrophoneDeviceSettings>& settings);
// The device named `label` (the default device first) with its configuration.
std::optional<std::pair<AudioDevice, StreamConfig>> device_with_settings(
    AudioDeviceLibrary& library, const std::string& label, const std::optional<MicrophoneDeviceSettings>& settings);
// The configuration a device would be opened with, or nothing.
std::optional<DeviceWithConfig> usable_input_config(AudioDeviceLibrary& library, AudioDevice device,
                                                    const std::optional<MicrophoneDeviceSettings>& settings);
// The buffer a stream of `config` is opened with, for a device on `transport`.
BufferChoice input_stream_config(const StreamConfig& config, const std::optional<std::string>& device_name,
                                 audio::AudioTransportKind transport);

}  // namespace rix::recording::feeds::microphone
