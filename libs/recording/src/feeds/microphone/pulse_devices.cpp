// The audio device library over PulseAudio: one snapshot of the server per
// library, its non-monitor sources as the input devices.

#include <algorithm>

#include "rix/pulse/introspect.h"
#include "rix/pulse/record_stream.h"
#include "rix/recording/feeds/microphone/devices.h"
#include "pulse_format.h"

namespace rix::recording::feeds::microphone {
namespace {

constexpr auto kQueryTime = std::chrono::seconds(2);

class PulseLibrary final : public AudioDeviceLibrary {
 public:
  explicit PulseLibrary(Result<pulse::Snapshot> snapshot) : snapshot_(std::move(snapshot)) {
    if (!snapshot_) return;
    microphones_ = pulse::microphones(*snapshot_);
  }

  Result<AudioDevice> default_input_device() override {
    RIX_TRY(check());
    if (!snapshot_->default_source) return fail("no default input device", ErrorKind::NotFound);
    for (const auto& m : microphones_) {
      if (m.name == *snapshot_->default_source) return AudioDevice{m.index, true};
    }
    return fail("the default input device is not a microphone", ErrorKind::NotFound);
  }
  Result<std::vector<std::uint32_t>> input_scope_devices() override {
    RIX_TRY(check());
    std::vector<std::uint32_t> ids;
    for (const auto& m : microphones_) ids.push_back(m.index);
    return ids;
  }
  bool supports_input(std::uint32_t id) override { return find(id) != nullptr; }
  Result<std::vector<AudioDevice>> devices() override {
    RIX_TRY(check());
    std::vector<AudioDevice> out;
    for (const auto& m : microphones_) out.push_back({m.index, false});
    return out;
  }
  Result<std::string> name(std::uint32_t id) override {
    const auto* d = RIX_TRY(device(id));
    return d->display_name();
  }
  Result<StreamConfig> default_input_config(std::uint32_t id) override {
    const auto* d = RIX_TRY(device(id));
    const auto range = RIX_TRY(pulse_config_range(*d));
    return StreamConfig{range.buffer_size, d->rate, range.channels, range.sample_format};
  }
  Result<std::vector<SupportedConfigRange>> supported_input_configs(std::uint32_t id) override {
    const auto* d = RIX_TRY(device(id));
    const auto range = RIX_TRY(pulse_config_range(*d));
    return std::vector<SupportedConfigRange>{range};
  }

 private:
  Status check() const {
    if (!snapshot_) return std::unexpected(snapshot_.error());
    return {};
  }
  const pulse::Device* find(std::uint32_t id) const {
    const auto it =
        std::find_if(microphones_.begin(), microphones_.end(), [&](const pulse::Device& d) { return d.index == id; });
    return it != microphones_.end() ? &*it : nullptr;
  }
  Result<const pulse::Device*> device(std::uint32_t id) const {
    RIX_TRY(check());
    const auto* d = find(id);
    if (d == nullptr) return fail(fmt::format("no input device {}", id), ErrorKind::NotFound);
    return d;
  }

  Result<pulse::Snapshot> snapshot_;
  std::vector<pulse::Device> microphones_;
};

}  // namespace

Result<SupportedConfigRange> pulse_config_range(const pulse::Device& d) {
  const auto format = pulse_sample_format(d.format);
  if (!format) return fail("unsupported sample format", ErrorKind::Unsupported);
  SupportedConfigRange r;
  r.channels = d.channels;
  r.min_sample_rate = d.rate;
  r.max_sample_rate = d.rate;
  r.buffer_size = {true, std::max<std::uint32_t>(1, d.rate / 1000), std::max<std::uint32_t>(1, d.rate / 2)};
  r.sample_format = *format;
  return r;
}

std::optional<SampleFormat> pulse_sample_format(pulse::SampleFormat format) {
  using enum pulse::SampleFormat;
  // 24-bit samples reach a client widened to 32 bits, A-law and µ-law
  // decoded to 16 bits.
  switch (format) {
    case U8: return SampleFormat::U8;
    case ALaw:
    case ULaw:
    case S16LE:
    case S16BE: return SampleFormat::I16;
    case S24LE:
    case S24BE:
    case S24_32LE:
    case S24_32BE:
    case S32LE:
    case S32BE: return SampleFormat::I32;
    case Float32LE:
    case Float32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

std::shared_ptr<AudioDeviceLibrary> pulse_device_library(Result<pulse::Snapshot> snapshot) {
  return std::make_shared<PulseLibrary>(std::move(snapshot));
}

std::shared_ptr<AudioDeviceLibrary> pulse_device_library(const std::optional<std::string>& server) {
  return pulse_device_library(pulse::introspect(
      {.server = server, .client_name = "lumivo", .deadline = std::chrono::steady_clock::now() + kQueryTime}));
}

Result<std::string> pulse_source_name(const pulse::Snapshot& snapshot, std::uint32_t id) {
  for (const auto& m : pulse::microphones(snapshot)) {
    if (m.index == id) return m.name;
  }
  return fail("The audio device is no longer available", ErrorKind::NotFound);
}

Result<std::string> pulse_source_name(const std::optional<std::string>& server, std::uint32_t id) {
  const auto snapshot = RIX_TRY(pulse::introspect(
      {.server = server, .client_name = "lumivo", .deadline = std::chrono::steady_clock::now() + kQueryTime}));
  return pulse_source_name(snapshot, id);
}

}  // namespace rix::recording::feeds::microphone
