// Finding microphones and choosing how to open them.

#include "rix/recording/feeds/microphone/devices.h"

#include <algorithm>
#include <set>

#include "rix/log/log.h"

namespace rix::recording::feeds::microphone {
namespace {

constexpr std::string_view kTarget = "rix_recording::feeds::microphone";

void log_device_list_error(const Error& e) {
  log::error(kTarget, fmt::format("Could not access audio input devices: {}", e.display()));
}

bool in_range(const SupportedConfigRange& r, std::uint32_t rate) {
  return r.min_sample_rate <= rate && rate <= r.max_sample_rate;
}

std::uint32_t standard_rate(const SupportedConfigRange& r) {
  if (in_range(r, 48000)) return 48000;
  if (in_range(r, 44100)) return 44100;
  return r.max_sample_rate;
}

StreamConfig config_of(const SupportedConfigRange& r, std::uint32_t rate) {
  return {r.buffer_size, rate, r.channels, r.sample_format};
}

// The pick among usable ranges (sorted) by the wished settings.
std::optional<StreamConfig> pick_with_settings(const std::vector<SupportedConfigRange>& ranges,
                                               const MicrophoneDeviceSettings& s) {
  auto first = [&](auto pred) -> const SupportedConfigRange* {
    for (const auto& r : ranges) {
      if (pred(r)) return &r;
    }
    return nullptr;
  };
  const SupportedConfigRange* picked = nullptr;
  if (s.sample_rate && s.channels) {
    picked = first([&](const auto& r) { return r.channels == *s.channels && in_range(r, *s.sample_rate); });
    if (picked == nullptr) picked = first([&](const auto& r) { return in_range(r, *s.sample_rate); });
    if (picked == nullptr) picked = first([&](const auto& r) { return r.channels == *s.channels; });
  } else if (s.sample_rate) {
    picked = first([&](const auto& r) { return in_range(r, *s.sample_rate); });
  } else if (s.channels) {
    picked = first([&](const auto& r) { return r.channels == *s.channels; });
  } else if (!ranges.empty()) {
    picked = &ranges.front();
  }
  if (picked == nullptr) return std::nullopt;
  const std::uint32_t rate =
      s.sample_rate && in_range(*picked, *s.sample_rate) ? *s.sample_rate : standard_rate(*picked);
  return config_of(*picked, rate);
}

}  // namespace

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

std::string_view sample_format_name(SampleFormat format) {
  static constexpr std::string_view kNames[] = {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
  return kNames[static_cast<std::size_t>(format)];
}

bool usable_for_microphone(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::I64:
    case SampleFormat::U8:
    case SampleFormat::F32:
    case SampleFormat::F64: return true;
    default: return false;
  }
}

std::optional<DeviceWithConfig> usable_input_config(AudioDeviceLibrary& library, AudioDevice device,
                                                    const std::optional<MicrophoneDeviceSettings>& settings) {
  const auto default_config = library.default_input_config(device.id);
  const std::uint32_t preferred = default_config ? default_config->sample_rate : 48000;
  auto ranges = library.supported_input_configs(device.id);
  if (!ranges) {
    const auto name = library.name(device.id);
    log::error(kTarget,
               fmt::format("Error getting supported input configs for device {}: {}",
                           name ? fmt::format("\"{}\"", *name) : std::string("none"), ranges.error().display()));
    return std::nullopt;
  }
  std::vector<SupportedConfigRange> usable;
  std::copy_if(ranges->begin(), ranges->end(), std::back_inserter(usable),
               [](const SupportedConfigRange& r) { return usable_for_microphone(r.sample_format); });
  std::stable_sort(usable.begin(), usable.end(), [](const SupportedConfigRange& a, const SupportedConfigRange& b) {
    const auto ba = bytes_per_sample(a.sample_format);
    const auto bb = bytes_per_sample(b.sample_format);
    if (ba != bb) return ba > bb;
    return a.max_sample_rate > b.max_sample_rate;
  });

  std::optional<StreamConfig> chosen;
  if (settings) chosen = pick_with_settings(usable, *settings);
  if (!chosen) {
    for (const auto& r : usable) {
      if (in_range(r, preferred)) {
        chosen = config_of(r, preferred);
        break;
      }
    }
  }
  if (!chosen && !usable.empty()) chosen = config_of(usable.front(), standard_rate(usable.front()));
  if (!chosen) return std::nullopt;
  auto name = library.name(device.id);
  if (!name) return std::nullopt;
  return DeviceWithConfig{std::move(*name), device, *chosen};
}

std::vector<std::string> list_names(AudioDeviceLibrary& library) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto add = [&](std::string name) {
    if (name.empty() || !seen.insert(name).second) return;
    names.push_back(std::move(name));
  };
  if (auto d = library.default_input_device()) {
    if (auto n = library.name(d->id)) add(std::move(*n));
  }
  auto ids = library.input_scope_devices();
  if (!ids) {
    log_device_list_error(ids.error());
    return names;
  }
  for (std::uint32_t id : *ids) {
    if (!library.supports_input(id)) continue;
    if (auto n = library.name(id)) add(std::move(*n));
  }
  return names;
}

std::optional<DeviceWithConfig> default_device(AudioDeviceLibrary& library) {
  auto d = library.default_input_device();
  if (!d) return std::nullopt;
  return usable_input_config(library, AudioDevice{d->id, true}, std::nullopt);
}

std::map<std::string, std::pair<AudioDevice, StreamConfig>> list_with_settings(
    AudioDeviceLibrary& library, const std::optional<MicrophoneDeviceSettings>& settings) {
  std::map<std::string, std::pair<AudioDevice, StreamConfig>> out;
  if (auto d = library.default_input_device()) {
    if (auto c = usable_input_config(library, AudioDevice{d->id, true}, settings)) {
      out.emplace(c->name, std::pair(c->device, c->config));
    }
  }
  auto devices = library.devices();
  if (!devices) {
    log_device_list_error(devices.error());
    return out;
  }
  for (const auto& d : *devices) {
    auto configs = library.supported_input_configs(d.id);
    if (!configs || configs->empty()) continue;
    if (auto c = usable_input_config(library, AudioDevice{d.id, false}, settings)) {
      out.emplace(c->name, std::pair(c->device, c->config));  // a name already present keeps its entry
    }
  }
  return out;
}

std::optional<std::pair<AudioDevice, StreamConfig>> device_with_settings(
    AudioDeviceLibrary& library, const std::string& label, const std::optional<MicrophoneDeviceSettings>& settings) {
  if (auto d = library.default_input_device()) {
    if (auto n = library.name(d->id); n && *n == label) {
      if (auto c = usable_input_config(library, AudioDevice{d->id, true}, settings)) {
        return std::pair(c->device, c->config);
      }
    }
  }
  auto devices = library.devices();
  if (!devices) {
    log_device_list_error(devices.error());
    return std::nullopt;
  }
  for (const auto& d : *devices) {
    auto n = library.name(d.id);
    if (!n || *n != label) continue;
    if (auto c = usable_input_config(library, AudioDevice{d.id, false}, settings))
      return std::pair(c->device, c->config);
  }
  return std::nullopt;
}

BufferChoice input_stream_config(const StreamConfig& config, const std::optional<std::string>& device_name,
                                 audio::AudioTransportKind transport) {
  const std::uint32_t rate = config.sample_rate;
  const auto& range = config.buffer_size;
  if (rate == 0 || !range.specified || range.max == 0) return {false, 0, rate, config.channels};
  // A range whose minimum exceeds its maximum has no valid frame count: use
  // the device's default buffer.
  if (range.min > range.max) return {false, 0, rate, config.channels};
  using audio::AudioTransportKind;
  const bool wireless = transport == AudioTransportKind::Bluetooth || transport == AudioTransportKind::AirPlay ||
                        transport == AudioTransportKind::ContinuityWireless;
  const std::uint64_t r = rate;
  std::uint64_t target = 0;
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;
  if (wireless) {
    log::info(kTarget, fmt::format("Detected wireless microphone '{}', using extended buffer settings",
                                   device_name.value_or("unknown")));
    target = r * 80 / 1000;
    lowest = r / 20;
    highest = r / 5;
  } else {
    target = r * 35 / 1000;
    lowest = r / 100;
    highest = r * 120 / 1000;
  }
  target = std::max<std::uint64_t>(target, 1);
  lowest = std::max<std::uint64_t>(lowest, 1);
  highest = std::max<std::uint64_t>(highest, 1);
  std::uint64_t frames = std::clamp(target, lowest, std::max(lowest, highest));
  const std::uint64_t device_min = std::max<std::uint64_t>(std::min<std::uint64_t>(range.max, 128), range.min);
  frames = std::clamp<std::uint64_t>(frames, std::min<std::uint64_t>(device_min, range.max), range.max);
  return {true, static_cast<std::uint32_t>(frames), rate, config.channels};
}

}  // namespace rix::recording::feeds::microphone
