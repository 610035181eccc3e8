// Audio devices as the diagnostics see them, built from one snapshot of the
// PulseAudio server's introspection.

#include "rix/pulse/introspect.h"
#include "rix/recording/diagnostics/audio_devices.h"
#include "../feeds/microphone/pulse_format.h"

namespace rix::recording::diagnostics {
namespace {

struct Native {
  std::string name;  // the server's internal name, which the defaults refer to
  AudioDevice device;
};

// A device's name, default configuration and its one configuration range,
// the one the microphone feed chooses from: the server converts other specs,
// but this is the one it runs at. The server states no buffer-size range (the
// feed's 1-500 ms is its own bound), so none is described.
Native describe(const pulse::Device& info, bool input) {
  Native n;
  n.name = info.name;
  n.device.name = info.display_name();
  Result<AudioDeviceConfig> config = fail("unsupported sample format");
  Result<std::vector<AudioConfigRange>> ranges = fail("unsupported sample format");
  if (const auto range = feeds::microphone::pulse_config_range(info)) {
    const std::string format(feeds::microphone::sample_format_name(range->sample_format));
    config = AudioDeviceConfig{info.rate, info.channels, format};
    ranges = std::vector<AudioConfigRange>{
        {range->min_sample_rate, range->max_sample_rate, range->channels, format, std::nullopt}};
  }
  if (input) {
    n.device.offers_input = true;
    n.device.default_input = std::move(config);
    n.device.input_configs = std::move(ranges);
  } else {
    n.device.offers_output = true;
    n.device.default_output = std::move(config);
    n.device.output_configs = std::move(ranges);
  }
  return n;
}

// The display name of the device whose internal name is `native`.
std::optional<std::string> name_of(const std::vector<Native>& devices, const std::optional<std::string>& native) {
  if (!native) return std::nullopt;
  for (const auto& d : devices) {
    if (d.name == *native && d.device.name) return *d.device.name;
  }
  return std::nullopt;
}

}  // namespace

AudioSystem query_audio_system(const std::optional<std::string>& server) {
  AudioSystem audio;
  auto snapshot = pulse::introspect({.server = server, .client_name = "lumivo-diagnostics"});
  if (!snapshot) {
    audio.devices = std::unexpected(snapshot.error());
    return audio;
  }
  std::vector<Native> sources;
  std::vector<Native> sinks;
  for (const auto& info : snapshot->sources) {
    // Monitors of outputs are how system audio is captured, not microphones.
    if (!info.monitor) sources.push_back(describe(info, true));
  }
  for (const auto& info : snapshot->sinks) sinks.push_back(describe(info, false));
  audio.default_input_name = name_of(sources, snapshot->default_source);
  audio.default_output_name = name_of(sinks, snapshot->default_sink);
  std::vector<AudioDevice> devices;
  for (auto* list : {&sources, &sinks}) {
    for (auto& n : *list) devices.push_back(std::move(n.device));
  }
  audio.devices = std::move(devices);
  return audio;
}

}  // namespace rix::recording::diagnostics
