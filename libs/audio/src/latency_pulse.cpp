// Device properties for latency estimates, built from one snapshot of the
// PulseAudio server: server defaults, sinks, sources and the cards' port
// latency offsets, read with a deadline.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "rix/audio/latency.h"
#include "rix/pulse/introspect.h"

namespace rix::audio {
namespace {

// PulseAudio states a device's actual latency (the whole delay through it,
// whatever is queued in its buffer included) and the latency its buffer was
// configured for. The latency figures split the actual one: the part up to
// the configured buffer is the buffer, the rest the device's own latency, so
// that their sum is the actual latency and nothing counts twice.
struct PulseDevice {
  std::string description;
  bool input = false;
  bool monitor = false;
  std::uint32_t rate = 0;
  std::uint64_t latency = 0;             // actual, microseconds
  std::uint64_t configured_latency = 0;  // requested; 0 when nothing asked for one

  std::uint64_t buffer_usec() const { return std::min(latency, configured_latency); }
  std::uint64_t beyond_buffer_usec() const { return latency - buffer_usec(); }
  std::optional<std::uint32_t> card;
  std::string active_port;
  DeviceTransport transport = DeviceTransport::Unknown;
};

struct Snapshot {
  bool connected = false;
  std::optional<std::string> default_sink;
  std::optional<std::string> default_source;
  std::vector<std::string> order;  // sinks, then sources, as listed
  std::map<std::string, PulseDevice> devices;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> port_offsets;  // (card, port) -> usec
};

DeviceTransport classify(std::string_view bus, std::string_view api, std::string_view drv) {
  if (bus == "bluetooth" || api == "bluez") return DeviceTransport::Bluetooth;
  if (drv.find("raop") != std::string_view::npos) return DeviceTransport::AirPlay;
  if (bus == "usb") return DeviceTransport::Usb;
  if (bus == "pci") return DeviceTransport::Pci;
  if (bus == "firewire") return DeviceTransport::FireWire;
  if (drv.find("tunnel") != std::string_view::npos) return DeviceTransport::Network;
  if (drv.find("null-sink") != std::string_view::npos || drv.find("remap") != std::string_view::npos) {
    return DeviceTransport::Virtual;
  }
  if (!bus.empty() || !api.empty()) return DeviceTransport::Other;
  return DeviceTransport::Unknown;
}

PulseDevice describe(const pulse::Device& info, bool input) {
  PulseDevice d;
  d.description = info.display_name();
  d.input = input;
  d.monitor = info.monitor;
  d.rate = info.rate;
  d.latency = info.latency_usec;
  d.configured_latency = info.configured_latency_usec;
  d.card = info.card;
  d.active_port = info.active_port;
  d.transport = classify(info.bus, info.api, info.driver);
  return d;
}

Snapshot from_server(const pulse::Snapshot& server) {
  Snapshot s;
  s.connected = true;
  s.default_sink = server.default_sink;
  s.default_source = server.default_source;
  for (const auto* list : {&server.sinks, &server.sources}) {
    const bool input = list == &server.sources;
    for (const auto& info : *list) {
      s.order.push_back(info.name);
      s.devices[info.name] = describe(info, input);
    }
  }
  for (const auto& card : server.cards) {
    for (const auto& port : card.ports) s.port_offsets[{card.index, port.name}] = port.latency_offset_usec;
  }
  return s;
}

std::uint32_t usec_to_frames(std::int64_t usec, std::uint32_t rate) {
  if (usec <= 0 || rate == 0) return 0;
  const double frames = std::round(static_cast<double>(usec) * rate / 1e6);
  return frames >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(frames);
}

class PulseDeviceProperties final : public AudioDeviceProperties {
 public:
  explicit PulseDeviceProperties(Snapshot s) : s_(std::move(s)) {}

  std::optional<AudioDeviceId> default_output_device() override { return known(s_.default_sink, false); }
  std::optional<AudioDeviceId> default_input_device() override { return known(s_.default_source, true); }
  std::optional<std::vector<AudioDeviceId>> devices() override {
    if (!s_.connected) return std::nullopt;
    std::vector<AudioDeviceId> out;
    for (const auto& name : s_.order) {
      if (!s_.devices.at(name).monitor) out.push_back(name);
    }
    return out;
  }
  std::optional<DeviceTransport> transport(const AudioDeviceId& id) override {
    const auto* d = find(id);
    return d != nullptr ? std::optional(d->transport) : std::nullopt;
  }
  std::optional<std::uint32_t> device_latency(const AudioDeviceId& id, LatencyScope scope) override {
    const auto* d = find(id);
    if (d == nullptr || d->input != (scope == LatencyScope::Input)) return std::nullopt;
    return usec_to_frames(static_cast<std::int64_t>(d->beyond_buffer_usec()), d->rate);
  }
  std::optional<std::uint32_t> safety_offset(const AudioDeviceId&, LatencyScope) override { return std::nullopt; }
  std::optional<std::uint32_t> buffer_frame_size(const AudioDeviceId& id) override {
    const auto* d = find(id);
    if (d == nullptr || d->configured_latency == 0) return std::nullopt;
    return usec_to_frames(static_cast<std::int64_t>(d->buffer_usec()), d->rate);
  }
  std::optional<double> nominal_sample_rate(const AudioDeviceId& id) override {
    const auto* d = find(id);
    return d != nullptr ? std::optional<double>(d->rate) : std::nullopt;
  }
  std::optional<std::vector<AudioStreamId>> streams(const AudioDeviceId& id) override {
    if (find(id) == nullptr) return std::nullopt;
    return std::vector<AudioStreamId>{{id, 0}};
  }
  std::optional<StreamDirection> stream_direction(const AudioStreamId& stream) override {
    const auto* d = find(stream.device);
    if (d == nullptr || stream.index != 0) return std::nullopt;
    return d->input ? StreamDirection::Input : StreamDirection::Output;
  }
  std::optional<std::uint32_t> stream_latency(const AudioStreamId& stream) override {
    const auto* d = find(stream.device);
    if (d == nullptr || stream.index != 0) return std::nullopt;
    if (!d->card) return usec_to_frames(0, d->rate);
    const auto it = s_.port_offsets.find({*d->card, d->active_port});
    return usec_to_frames(it != s_.port_offsets.end() ? it->second : 0, d->rate);
  }
  std::optional<std::string> name(const AudioDeviceId& id) override {
    const auto* d = find(id);
    return d != nullptr ? std::optional(d->description) : std::nullopt;
  }

 private:
  const PulseDevice* find(const AudioDeviceId& id) const {
    const auto it = s_.devices.find(id);
    return it != s_.devices.end() ? &it->second : nullptr;
  }
  std::optional<AudioDeviceId> known(const std::optional<std::string>& name, bool input) const {
    if (!name) return std::nullopt;
    const auto* d = find(*name);
    if (d == nullptr || d->input != input) return std::nullopt;
    return *name;
  }
  Snapshot s_;
};

}  // namespace

std::unique_ptr<AudioDeviceProperties> pulse_device_properties(std::chrono::milliseconds timeout) {
  // A partial answer could name a default device it never described, so any
  // failure leaves every property unreadable.
  auto server =
      pulse::introspect({.client_name = "lumivo-latency", .deadline = std::chrono::steady_clock::now() + timeout});
  if (!server) return std::make_unique<PulseDeviceProperties>(Snapshot{});
  return pulse_device_properties(*server);
}

std::unique_ptr<AudioDeviceProperties> pulse_device_properties(const pulse::Snapshot& snapshot) {
  return std::make_unique<PulseDeviceProperties>(from_server(snapshot));
}

}  // namespace rix::audio
