// Audio devices as the diagnostics see them, built from one snapshot of the
// PulseAudio server's introspection.

#include "rix/pulse/introspect.h"
#include "rix/recording/diagnostics/audio_devices.h"

namespace rix::recording::diagnostics {
namespace {

// The format a client gets without conversion. 24-bit samples reach the
// client widened to 32 bits; A-law and µ-law decoded to 16 bits.
std::optional<std::string> format_name(pulse::SampleFormat format) {
  using enum pulse::SampleFormat;
  switch (format) {
    case U8: return "U8";
    case ALaw:
    case ULaw:
    case S16LE:
    case S16BE: return "I16";
    case S24LE:
    case S24BE:
    case S24_32LE:
    case S24_32BE:
    case S32LE:
    case S32BE: return "I32";
    case Float32LE:
    case Float32BE: return "F32";
    default: return std::nullopt;
  }
}

struct Native {
  std::string name;  // the server's internal name, which the defaults refer to
  AudioDevice device;
};

// A device's name, default configuration and (one, fixed) configuration
// range: the server converts other specs, but this is the one it runs at.
Native describe(const pulse::Device& info, bool input) {
  Native n;
  n.name = info.name;
  n.device.name = info.display_name();
  const auto format = format_name(info.format);
  Result<AudioDeviceConfig> config = fail("unsupported sample format");
  Result<std::vector<AudioConfigRange>> ranges = fail("unsupported sample format");
  if (format) {
    config = AudioDeviceConfig{info.rate, info.channels, *format};
    ranges = std::vector<AudioConfigRange>{{info.rate, info.rate, info.channels, *format, std::nullopt}};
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
