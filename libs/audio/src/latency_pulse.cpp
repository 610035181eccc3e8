// Device properties for latency estimates, read from the PulseAudio server in
// one snapshot: server defaults, sinks, sources and the cards' port latency
// offsets, on a private main loop with a deadline.

#include <pulse/pulseaudio.h>

#include <cmath>
#include <map>
#include <memory>

#include "rix/audio/latency.h"

namespace rix::audio {
namespace {

struct PulseDevice {
  std::string description;
  bool input = false;
  bool monitor = false;
  std::uint32_t rate = 0;
  pa_usec_t latency = 0;             // actual
  pa_usec_t configured_latency = 0;  // requested; 0 when nothing asked for one
  std::uint32_t card = PA_INVALID_INDEX;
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

std::string_view prop(const pa_proplist* p, const char* key) {
  const char* v = p != nullptr ? pa_proplist_gets(p, key) : nullptr;
  return v != nullptr ? std::string_view(v) : std::string_view();
}

DeviceTransport classify(const pa_proplist* props, const char* driver) {
  const std::string_view bus = prop(props, PA_PROP_DEVICE_BUS);
  const std::string_view api = prop(props, PA_PROP_DEVICE_API);
  const std::string_view drv = driver != nullptr ? driver : "";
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

template <typename Info>
PulseDevice describe(const Info* info, bool input) {
  PulseDevice d;
  d.description = (info->description != nullptr && info->description[0] != '\0') ? info->description : info->name;
  d.input = input;
  d.rate = info->sample_spec.rate;
  d.latency = info->latency;
  d.configured_latency = info->configured_latency;
  d.card = info->card;
  if (info->active_port != nullptr && info->active_port->name != nullptr) d.active_port = info->active_port->name;
  d.transport = classify(info->proplist, info->driver);
  return d;
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* s = static_cast<Snapshot*>(data);
  if (info == nullptr) return;
  if (info->default_sink_name != nullptr) s->default_sink = info->default_sink_name;
  if (info->default_source_name != nullptr) s->default_source = info->default_source_name;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr || info->name == nullptr) return;
  auto* s = static_cast<Snapshot*>(data);
  s->order.emplace_back(info->name);
  s->devices[info->name] = describe(info, false);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr || info->name == nullptr) return;
  auto* s = static_cast<Snapshot*>(data);
  PulseDevice d = describe(info, true);
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  s->order.emplace_back(info->name);
  s->devices[info->name] = std::move(d);
}

void on_card(pa_context*, const pa_card_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto* s = static_cast<Snapshot*>(data);
  for (std::uint32_t i = 0; i < info->n_ports; ++i) {
    const pa_card_port_info* port = info->ports[i];
    if (port != nullptr && port->name != nullptr) s->port_offsets[{info->index, port->name}] = port->latency_offset;
  }
}

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

// One turn of the loop, waiting at most until the deadline; false once it
// has passed or the loop failed.
bool turn(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  if (pa_mainloop_prepare(loop, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX))) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

Snapshot read_snapshot(std::chrono::milliseconds timeout) {
  Snapshot s;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return s;
  std::unique_ptr<pa_context, ContextDeleter> ctx(pa_context_new(pa_mainloop_get_api(loop.get()), "lumivo-latency"));
  if (!ctx || pa_context_connect(ctx.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return s;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(ctx.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || !turn(loop.get(), deadline)) return s;
  }
  pa_operation* ops[] = {
      pa_context_get_server_info(ctx.get(), on_server, &s),
      pa_context_get_sink_info_list(ctx.get(), on_sink, &s),
      pa_context_get_source_info_list(ctx.get(), on_source, &s),
      pa_context_get_card_info_list(ctx.get(), on_card, &s),
  };
  bool complete = true;
  for (pa_operation* op : ops) {
    if (op == nullptr) {
      complete = false;
      continue;
    }
    while (complete && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!turn(loop.get(), deadline)) complete = false;
    }
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  // A partial answer could name a default device it never described.
  if (!complete) return Snapshot{};
  s.connected = true;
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
    return usec_to_frames(static_cast<std::int64_t>(d->latency), d->rate);
  }
  std::optional<std::uint32_t> safety_offset(const AudioDeviceId&, LatencyScope) override { return std::nullopt; }
  std::optional<std::uint32_t> buffer_frame_size(const AudioDeviceId& id) override {
    const auto* d = find(id);
    if (d == nullptr || d->configured_latency == 0) return std::nullopt;
    return usec_to_frames(static_cast<std::int64_t>(d->configured_latency), d->rate);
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
    const auto it = s_.port_offsets.find({d->card, d->active_port});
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
  return std::make_unique<PulseDeviceProperties>(read_snapshot(timeout));
}

}  // namespace rix::audio
