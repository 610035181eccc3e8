// Latency estimates from device properties (a scripted table of devices, and
// the PulseAudio server of the test services), and the output corrector's
// smoothing, holding, slewing and logging.

#include "rix/test_support/services.h"
#include "rix/audio/latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "rix/log/capture.h"
#include "rix/pulse/introspect.h"
#include "rix/test_support/result.h"

namespace rix::audio {
namespace {

using namespace std::chrono_literals;

struct TableDevice {
  std::optional<DeviceTransport> transport = DeviceTransport::BuiltIn;
  std::optional<std::uint32_t> latency;
  std::optional<std::uint32_t> safety;
  std::optional<std::uint32_t> buffer;
  std::optional<double> rate;
  // Streams as (direction, latency); a missing direction cannot be read.
  std::optional<std::vector<std::pair<std::optional<StreamDirection>, std::uint32_t>>> streams =
      std::vector<std::pair<std::optional<StreamDirection>, std::uint32_t>>{};
  std::string name;
};

// Devices as a table says; counts every question asked.
class TableDevices : public AudioDeviceProperties {
 public:
  std::optional<AudioDeviceId> output;
  std::optional<AudioDeviceId> input;
  std::map<AudioDeviceId, TableDevice> table;
  std::vector<AudioDeviceId> order;
  int questions = 0;

  void add(const AudioDeviceId& id, TableDevice d) {
    table[id] = std::move(d);
    order.push_back(id);
  }

  std::optional<AudioDeviceId> default_output_device() override { return ++questions, output; }
  std::optional<AudioDeviceId> default_input_device() override { return ++questions, input; }
  std::optional<std::vector<AudioDeviceId>> devices() override { return ++questions, order; }
  std::optional<DeviceTransport> transport(const AudioDeviceId& id) override { return at(id).transport; }
  std::optional<std::uint32_t> device_latency(const AudioDeviceId& id, LatencyScope) override { return at(id).latency; }
  std::optional<std::uint32_t> safety_offset(const AudioDeviceId& id, LatencyScope) override { return at(id).safety; }
  std::optional<std::uint32_t> buffer_frame_size(const AudioDeviceId& id) override { return at(id).buffer; }
  std::optional<double> nominal_sample_rate(const AudioDeviceId& id) override { return at(id).rate; }
  std::optional<std::vector<AudioStreamId>> streams(const AudioDeviceId& id) override {
    const auto& s = at(id).streams;
    if (!s) return std::nullopt;
    std::vector<AudioStreamId> out;
    for (std::uint32_t i = 0; i < s->size(); ++i) out.push_back({id, i});
    return out;
  }
  std::optional<StreamDirection> stream_direction(const AudioStreamId& s) override {
    return (*at(s.device).streams)[s.index].first;
  }
  std::optional<std::uint32_t> stream_latency(const AudioStreamId& s) override {
    return (*at(s.device).streams)[s.index].second;
  }
  std::optional<std::string> name(const AudioDeviceId& id) override { return at(id).name; }

 private:
  TableDevice& at(const AudioDeviceId& id) {
    ++questions;
    return table.at(id);
  }
};

TEST(Latency, OutputHintFromDeviceProperties) {
  using S = StreamDirection;
  struct Case {
    const char* what;
    TableDevice device;
    AudioTransportKind kind;
    double hint;
  } cases[] = {
      {"frames over the nominal rate",
       {DeviceTransport::Usb, 100, 20, 512, 48000.0, {{{S::Output, 200}, {S::Input, 900}, {S::Output, 150}}}},
       AudioTransportKind::Other,
       (200 + 100 + 512 + 20) / 48000.0},
      {"unreadable values: given buffer and rate",
       {DeviceTransport::Pci, {}, {}, {}, {}, {}},
       AudioTransportKind::Other,
       441 / 44100.0},
      {"an unreadable direction drops stream latencies",
       {DeviceTransport::Usb, 0, 0, 480, 48000.0, {{{S::Output, 4800}, {{}, 0}}}},
       AudioTransportKind::Other,
       0.01},
      {"Bluetooth floor", {DeviceTransport::Bluetooth, 0, 0, 480, 48000.0}, AudioTransportKind::Bluetooth, 0.12},
      {"Bluetooth without any latency",
       {DeviceTransport::BluetoothLe, 0, 0, 0, 48000.0},
       AudioTransportKind::Bluetooth,
       0.2},
      {"AirPlay floor", {DeviceTransport::AirPlay, 0, 0, 0, 48000.0}, AudioTransportKind::AirPlay, 1.8},
      {"continuity floor",
       {DeviceTransport::ContinuityWireless, 0, 0, 9600, 48000.0},
       AudioTransportKind::ContinuityWireless,
       0.2},
      {"ceiling", {DeviceTransport::Usb, 480000, 0, 0, 48000.0}, AudioTransportKind::Other, 3.0},
      {"nothing at all", {DeviceTransport::Virtual, 0, 0, 0, 48000.0}, AudioTransportKind::Other, 0.0},
      {"unknown link", {DeviceTransport::Unknown, 0, 0, 480, 48000.0}, AudioTransportKind::Unclassified, 0.01},
      {"unreadable link", {std::nullopt, 0, 0, 480, 48000.0}, AudioTransportKind::Unclassified, 0.01},
  };
  for (const auto& c : cases) {
    TableDevices devices;
    devices.add("out", c.device);
    devices.output = "out";
    const auto [kind, hint] = output_latency_hint(devices, 44100, 441);
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_DOUBLE_EQ(hint, c.hint) << c.what;
  }
  TableDevices none;
  EXPECT_EQ(output_latency_hint(none, 48000, 512).first, AudioTransportKind::NoDevice);
}

TEST(Latency, InputLatencyOfTheNamedOrDefaultDevice) {
  using S = StreamDirection;
  TableDevices devices;
  devices.add("speakers", {DeviceTransport::BuiltIn, 10, 0, 256, 48000.0, {{{S::Output, 0}}}, "USB Mic"});
  devices.add(
      "usb",
      {DeviceTransport::Usb, 48, 24, 480, 48000.0, {{{S::Input, 96}, {S::Input, 192}, {S::Output, 4800}}}, "USB Mic"});
  devices.add("builtin", {DeviceTransport::BuiltIn, 0, 0, {}, 44100.0, {{{S::Input, 441}}}, "Built-in"});
  devices.input = "builtin";

  // The first device with an input stream whose name matches.
  const auto named = input_device_latency(devices, 48000, 1024, std::string("USB Mic"));
  EXPECT_EQ(named.transport, AudioTransportKind::Other);
  EXPECT_DOUBLE_EQ(named.hardware_secs, (24 + 48 + 192) / 48000.0);
  EXPECT_DOUBLE_EQ(named.buffer_secs, 0.01);
  EXPECT_DOUBLE_EQ(named.total_secs, named.hardware_secs + named.buffer_secs);

  for (const std::optional<std::string>& name : {std::optional<std::string>{}, std::optional<std::string>("usb mic")}) {
    const auto fallback = estimate_input_latency(devices, 48000, 1024, name);
    EXPECT_DOUBLE_EQ(fallback.hardware_secs, 0.01);  // 441 frames at the device's 44.1 kHz
    EXPECT_DOUBLE_EQ(fallback.buffer_secs, 1024 / 44100.0);
  }

  devices.input.reset();
  EXPECT_EQ(input_device_latency(devices, 48000, 480, std::nullopt).transport, AudioTransportKind::NoDevice);
  const auto buffer_only = estimate_input_latency(devices, 48000, 480, std::nullopt);
  EXPECT_EQ(buffer_only.transport, AudioTransportKind::Unclassified);
  EXPECT_DOUBLE_EQ(buffer_only.hardware_secs, 0.0);
  EXPECT_DOUBLE_EQ(buffer_only.buffer_secs, 0.01);
  EXPECT_DOUBLE_EQ(buffer_only.total_secs, 0.01);

  const int asked = devices.questions;
  const auto zero = estimate_input_latency(devices, 0, 480, std::string("USB Mic"));
  EXPECT_EQ(devices.questions, asked);  // no device is asked
  EXPECT_EQ(zero.transport, AudioTransportKind::Unclassified);
  EXPECT_EQ(zero.total_secs, 0.0);
}

TEST(Latency, EstimatorClampsIgnoresAndHoldsBackOutliers) {
  const auto t0 = LatencyInstant{} + 100s;
  OutputLatencyEstimator e(AudioTransportKind::Other);
  EXPECT_FALSE(e.observe_latency(std::nullopt, t0));
  EXPECT_FALSE(e.observe_latency(50us, t0));  // below 0.1 ms: not a measurement
  EXPECT_EQ(e.observations(), 0U);
  EXPECT_DOUBLE_EQ(*e.observe_latency(10ms, t0), 0.01);
  EXPECT_DOUBLE_EQ(*e.observe_latency(600ms, t0 + 10ms), 0.01);  // held back
  EXPECT_EQ(e.observations(), 2U);
  const double accepted = *e.observe_latency(600ms, t0 + 20ms);
  EXPECT_GT(accepted, 0.01);
  EXPECT_LE(accepted, 0.01 + 0.75 * 0.02 + 1e-12);  // rising is limited to 0.75 s per second

  OutputLatencyEstimator big(AudioTransportKind::Other);
  EXPECT_DOUBLE_EQ(*big.observe_latency(5s, t0), 3.0);

  OutputLatencyEstimator bt(AudioTransportKind::Bluetooth);
  for (int i = 0; i < 50; ++i) bt.observe_latency(50ms, t0 + i * 100ms);
  EXPECT_DOUBLE_EQ(*bt.estimate(), 0.12);

  // Falling follows a one-second time constant.
  OutputLatencyEstimator fall(AudioTransportKind::Other);
  fall.observe_latency(200ms, t0);
  EXPECT_NEAR(*fall.observe_latency(100ms, t0 + 1s), 0.2 - 0.1 * (1.0 - std::exp(-1.0)), 1e-12);
  // A clock that went backwards counts as no time: the target is taken whole.
  EXPECT_DOUBLE_EQ(*fall.observe_latency(50ms, t0), 0.05);
}

TEST(Latency, CorrectorStartsFromTheHint) {
  const auto t0 = LatencyInstant{} + 100s;
  const LatencyCorrectionConfig config;
  EXPECT_DOUBLE_EQ(*LatencyCorrector(AudioTransportKind::AirPlay, config, 0.5, t0).estimator().estimate(), 1.8);
  EXPECT_DOUBLE_EQ(*LatencyCorrector(AudioTransportKind::Other, config, 4.0, t0).estimator().estimate(), 3.0);
  EXPECT_DOUBLE_EQ(*LatencyCorrector(AudioTransportKind::Bluetooth, config, 0.05, t0).estimator().estimate(), 0.12);
  EXPECT_FALSE(LatencyCorrector(AudioTransportKind::NoDevice, config, 0.5, t0).estimator().estimate());
  EXPECT_FALSE(LatencyCorrector(AudioTransportKind::Other, config, 0.0, t0).estimator().estimate());
  EXPECT_FALSE(LatencyCorrector(AudioTransportKind::Other, config, NAN, t0).estimator().estimate());
}

CallbackTimestamps after(LatencyInstant at, std::chrono::nanoseconds latency) { return {at, at + latency}; }

TEST(Latency, CorrectorHoldsJumpsThenSlews) {
  const auto t0 = LatencyInstant{} + 100s;
  LatencyCorrector c(AudioTransportKind::Other, LatencyCorrectionConfig{}, 0.1, t0);
  // The first call applies the estimate; the hint counts as one estimate.
  EXPECT_DOUBLE_EQ(c.update_from_callback(after(t0, 100ms), t0), 0.1);
  // A playback instant before the callback leaves everything as it was.
  EXPECT_DOUBLE_EQ(c.update_from_callback({t0 + 10ms, t0}, t0 + 10ms), 0.1);
  EXPECT_EQ(c.estimator().observations(), 1U);
  // Held during the warm-up, whatever is measured.
  EXPECT_DOUBLE_EQ(c.update_from_callback(after(t0 + 300ms, 0ns + 2s), t0 + 300ms), 0.1);

  // After warm-up, with fewer than 4 observations: a change of 4 ms is not
  // applied, one of 5 ms is.
  LatencyCorrector j(AudioTransportKind::Other, LatencyCorrectionConfig{}, 0.125, t0);
  j.update_from_callback(after(t0, 125ms), t0);
  const auto t1 = t0 + 400ms;
  EXPECT_DOUBLE_EQ(j.update_from_callback(after(t1, 129ms), t1), 0.125);  // raw 129 ms, no time since: taken whole
  EXPECT_DOUBLE_EQ(j.update_from_callback(after(t1, 130ms), t1), 0.13);

  // With enough observations the applied value slews: 0.1 s after the last
  // application it moves by max(0.005, 0.15 * 0.1) = 0.015 s.
  LatencyCorrector s(AudioTransportKind::Other, LatencyCorrectionConfig{}, 0.1, t0);
  auto t = t0 + 400ms;
  for (int i = 0; i < 4; ++i) s.update_from_callback(after(t, 100ms), t);
  EXPECT_DOUBLE_EQ(*s.applied(), 0.1);
  const double before = *s.applied();
  t += 100ms;
  s.update_from_callback(after(t, 500ms), t);  // the estimate rises by up to 0.075
  EXPECT_NEAR(*s.applied() - before, 0.015, 1e-12);
}

TEST(Latency, CorrectorLogsTheFirstValueAndLargeMovesOnly) {
  // Every call at one instant with jumps allowed: the applied value is each
  // measurement itself.
  const auto t = LatencyInstant{} + 100s;
  LatencyCorrectionConfig config;
  config.warmup_secs = 0.0;
  config.min_step_secs = 0.001;
  config.min_observations = 100;
  LatencyCorrector c(AudioTransportKind::Other, config, 0.0, t);
  log::ScopedCapture cap;
  const std::pair<std::chrono::milliseconds, const char*> steps[] = {{20ms, "Estimated audio output latency: 20.0 ms"},
                                                                     {24ms, nullptr},
                                                                     {25ms, "Estimated audio output latency: 25.0 ms"},
                                                                     {29ms, nullptr},
                                                                     {18ms, "Estimated audio output latency: 18.0 ms"}};
  for (const auto& [latency, line] : steps) {
    const std::size_t before = cap->events().size();
    EXPECT_DOUBLE_EQ(c.update_from_callback(after(t, latency), t), std::chrono::duration<double>(latency).count());
    const auto events = cap->events();
    ASSERT_EQ(events.size() - before, line != nullptr ? 1U : 0U) << latency.count();
    if (line != nullptr) {
      EXPECT_EQ(events.back().message, line);
      EXPECT_EQ(events.back().level, log::Level::Info);
      EXPECT_EQ(events.back().target, "rix_audio::latency");
    }
  }
  // A call that measures nothing logs nothing.
  const std::size_t before = cap->events().size();
  c.update_from_callback({t + 1s, t}, t);
  EXPECT_EQ(cap->events().size(), before);
}

pulse::Device pulse_device(std::string name, std::uint64_t latency_usec, std::uint64_t configured_usec) {
  pulse::Device d;
  d.name = std::move(name);
  d.rate = 48000;
  d.channels = 2;
  d.latency_usec = latency_usec;
  d.configured_latency_usec = configured_usec;
  d.bus = "pci";
  return d;
}

// PulseAudio's actual latency of a device is the whole delay through it, its
// configured buffer included: the estimate is that latency, never that plus
// the buffer again. Without a configured buffer, the caller's own is added.
TEST(Latency, PulseLatencyAlreadyHoldsTheConfiguredBuffer) {
  struct Case {
    const char* what;
    std::uint64_t latency_usec;
    std::uint64_t configured_usec;
    double output_hint;
    double input_hardware;
    double input_buffer;
  } cases[] = {
      {"buffer partly filled", 15000, 20000, 0.015, 0.0, 0.015},
      {"latency beyond the buffer", 30000, 20000, 0.030, 0.010, 0.020},
      {"nothing queued", 0, 20000, 0.0, 0.0, 0.0},
      {"no buffer configured: the caller's", 5000, 0, 0.005 + 0.010, 0.005, 0.010},
  };
  for (const auto& c : cases) {
    pulse::Snapshot snapshot;
    snapshot.default_sink = "out";
    snapshot.default_source = "mic";
    snapshot.sinks.push_back(pulse_device("out", c.latency_usec, c.configured_usec));
    snapshot.sources.push_back(pulse_device("mic", c.latency_usec, c.configured_usec));
    const auto devices = pulse_device_properties(snapshot);
    const auto [kind, hint] = output_latency_hint(*devices, 48000, 480);
    EXPECT_EQ(kind, AudioTransportKind::Other) << c.what;
    EXPECT_DOUBLE_EQ(hint, c.output_hint) << c.what;
    const auto input = input_device_latency(*devices, 48000, 480, std::nullopt);
    EXPECT_DOUBLE_EQ(input.hardware_secs, c.input_hardware) << c.what;
    EXPECT_DOUBLE_EQ(input.buffer_secs, c.input_buffer) << c.what;
    EXPECT_DOUBLE_EQ(input.total_secs, c.input_hardware + c.input_buffer) << c.what;
  }
}

// The PulseAudio server of the test services: a null sink as the default
// output and a remapped source "virtual_mic" as the default input. The
// estimates from one snapshot are the latencies the server stated in it.
TEST(Latency, PulseAudioDevices) {
  RIX_REQUIRE_PULSE();
  const auto [kind, hint] = output_latency_hint(48000, 480);
  EXPECT_EQ(kind, AudioTransportKind::Other);
  EXPECT_GE(hint, 0.0);
  EXPECT_LE(hint, 3.0);

  const auto snapshot = pulse::introspect({.deadline = std::chrono::steady_clock::now() + 2s});
  ASSERT_OK(snapshot);
  auto devices = pulse_device_properties(*snapshot);
  ASSERT_TRUE(devices->default_input_device());
  EXPECT_EQ(devices->name(*devices->default_input_device()), "virtual_mic");
  for (const pulse::Device& sink : snapshot->sinks) {
    if (sink.name != snapshot->default_sink) continue;
    const double one_frame = 1.0 / sink.rate;
    EXPECT_NEAR(output_latency_hint(*devices, 48000, 480).second, static_cast<double>(sink.latency_usec) / 1e6,
                one_frame)
        << "configured " << sink.configured_latency_usec << " us";
  }
  for (const pulse::Device& source : snapshot->sources) {
    if (source.name != "virtual_mic") continue;
    const auto named = input_device_latency(*devices, 48000, 480, std::string("virtual_mic"));
    EXPECT_EQ(named.transport, AudioTransportKind::Other);
    EXPECT_NEAR(named.total_secs, static_cast<double>(source.latency_usec) / 1e6, 1.0 / source.rate)
        << "configured " << source.configured_latency_usec << " us";
  }
  // Outputs are not inputs: a sink's name falls back to the default input.
  const auto other = estimate_input_latency(48000, 480, std::string("rec_out"));
  EXPECT_EQ(other.transport, AudioTransportKind::Other);
}

TEST(Latency, WithoutAServerThereIsNoDevice) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/rix-no-pulse.sock", 1);
  EXPECT_EQ(output_latency_hint(48000, 480).first, AudioTransportKind::NoDevice);
  EXPECT_EQ(input_device_latency(48000, 480, std::nullopt).transport, AudioTransportKind::NoDevice);
  const auto estimate = estimate_input_latency(48000, 480, std::nullopt);
  EXPECT_EQ(estimate.transport, AudioTransportKind::Unclassified);
  EXPECT_DOUBLE_EQ(estimate.total_secs, 0.01);
}

}  // namespace
}  // namespace rix::audio
