#pragma once
// How late audio is heard or captured, so that picture and sound line up.
//
// Device facts (latencies, buffer sizes, rates, the link a device uses) are
// read through AudioDeviceProperties; the system's implementation asks the
// PulseAudio server. The output corrector smooths latencies measured from
// device callbacks and slews the applied value so playback does not jump.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rix::pulse {
struct Snapshot;
}  // namespace rix::pulse

namespace rix::audio {

// The link of an audio device; sets latency floors and microphone buffers.
enum class AudioTransportKind : std::uint8_t {
  Other = 0,
  Bluetooth = 1,
  AirPlay = 2,
  ContinuityWireless = 3,
  Unclassified = 4,  // the link is unknown or cannot be read
  NoDevice = 5,      // the default device itself cannot be read
};

inline constexpr double kLatencyCeilingSecs = 3.0;
// 0.12 s for Bluetooth and continuity links, 1.8 s for AirPlay, else 0.
double latency_floor(AudioTransportKind kind);

// ---- Device properties -------------------------------------------------

// What a device reports about its link.
enum class DeviceTransport : std::uint8_t {
  Unknown,  // not reported
  BuiltIn,
  Usb,
  Pci,
  FireWire,
  Bluetooth,
  BluetoothLe,
  AirPlay,
  ContinuityWireless,
  Virtual,
  Network,
  Other,
};
AudioTransportKind transport_kind(std::optional<DeviceTransport> transport);

enum class LatencyScope : std::uint8_t { Output, Input };
enum class StreamDirection : std::uint32_t { Output = 0, Input = 1 };

using AudioDeviceId = std::string;
struct AudioStreamId {
  AudioDeviceId device;
  std::uint32_t index = 0;
};

// Properties of the audio devices, as a device reports them; nullopt is a
// property that cannot be read. Latencies and sizes are in frames.
class AudioDeviceProperties {
 public:
  virtual ~AudioDeviceProperties() = default;
  virtual std::optional<AudioDeviceId> default_output_device() = 0;
  virtual std::optional<AudioDeviceId> default_input_device() = 0;
  virtual std::optional<std::vector<AudioDeviceId>> devices() = 0;
  virtual std::optional<DeviceTransport> transport(const AudioDeviceId& device) = 0;
  virtual std::optional<std::uint32_t> device_latency(const AudioDeviceId& device, LatencyScope scope) = 0;
  virtual std::optional<std::uint32_t> safety_offset(const AudioDeviceId& device, LatencyScope scope) = 0;
  virtual std::optional<std::uint32_t> buffer_frame_size(const AudioDeviceId& device) = 0;
  virtual std::optional<double> nominal_sample_rate(const AudioDeviceId& device) = 0;
  virtual std::optional<std::vector<AudioStreamId>> streams(const AudioDeviceId& device) = 0;
  virtual std::optional<StreamDirection> stream_direction(const AudioStreamId& stream) = 0;
  virtual std::optional<std::uint32_t> stream_latency(const AudioStreamId& stream) = 0;
  virtual std::optional<std::string> name(const AudioDeviceId& device) = 0;
};

// The devices of the PulseAudio server (PULSE_SERVER or the default one), read
// once when called. Without a reachable server every property is unreadable.
// Sinks are output devices, sources other than monitors input devices; a
// device's name is its description. PulseAudio's actual latency of a device
// already holds its buffer: the buffer size is the part of it up to the
// requested (configured) latency, the device latency the rest, so the two add
// up to the actual latency. Its port's latency offset is the latency of its
// one stream; PulseAudio has no safety offset.
std::unique_ptr<AudioDeviceProperties> pulse_device_properties(
    std::chrono::milliseconds timeout = std::chrono::seconds(2));
// The same over a snapshot already read.
std::unique_ptr<AudioDeviceProperties> pulse_device_properties(const pulse::Snapshot& snapshot);

// ---- Estimates from device properties ----------------------------------

struct InputLatencyEstimate {
  double hardware_secs = 0.0;  // device latency + safety offset + largest input-stream latency
  double buffer_secs = 0.0;    // the device's I/O buffer
  double total_secs = 0.0;
  AudioTransportKind transport = AudioTransportKind::Unclassified;
};

// The default output device's link and latency hint in seconds (floored by
// the link, at most 3 s). With NoDevice the hint means nothing.
std::pair<AudioTransportKind, double> output_latency_hint(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                                          std::uint32_t buffer_frames);
std::pair<AudioTransportKind, double> output_latency_hint(std::uint32_t sample_rate, std::uint32_t buffer_frames);

// The capture latency of the input device named `device_name` (an input
// device whose name matches exactly), else of the default input device.
// NoDevice when no input device can be read.
InputLatencyEstimate input_device_latency(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                          std::uint32_t buffer_frames, const std::optional<std::string>& device_name);
InputLatencyEstimate input_device_latency(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                          const std::optional<std::string>& device_name);

// As input_device_latency, never NoDevice: without a device the buffer time
// alone; with sample rate 0 all zeros (no device is asked).
InputLatencyEstimate estimate_input_latency(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                            std::uint32_t buffer_frames, const std::optional<std::string>& device_name);
InputLatencyEstimate estimate_input_latency(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                            const std::optional<std::string>& device_name);

// ---- Output latency from callbacks ---------------------------------------

using LatencyInstant = std::chrono::steady_clock::time_point;

struct LatencyCorrectionConfig {
  double min_step_secs = 0.005;        // smallest change worth applying, and smallest slew step
  std::uint64_t min_observations = 4;  // measurements before slewing instead of jumping
  double slew_rate = 0.15;             // seconds of latency change per second
  double warmup_secs = 0.35;           // the applied value is held this long after creation
  std::int32_t log_threshold_ms = 5;   // change that earns a new log line
};

class OutputLatencyEstimator {
 public:
  explicit OutputLatencyEstimator(AudioTransportKind kind);

  // Takes a measured latency into account; returns the estimate.
  std::optional<double> observe_latency(std::optional<std::chrono::nanoseconds> raw, LatencyInstant now);
  std::optional<double> observe_latency(std::optional<std::chrono::nanoseconds> raw) {
    return observe_latency(raw, std::chrono::steady_clock::now());
  }

  std::optional<double> estimate() const { return has_estimate_ ? std::optional(estimate_secs_) : std::nullopt; }
  std::uint64_t observations() const noexcept { return observations_; }
  double floor_secs() const noexcept { return floor_secs_; }

 private:
  friend class LatencyCorrector;
  bool has_estimate_ = false;
  double estimate_secs_ = 0.0;
  bool has_last_raw_ = false;
  double last_raw_secs_ = 0.0;
  std::optional<LatencyInstant> last_update_;
  std::uint64_t observations_ = 0;
  double floor_secs_ = 0.0;
  double ceiling_secs_ = kLatencyCeilingSecs;
};

// The instants of one output callback: when it was made, and when its first
// sample will be played.
struct CallbackTimestamps {
  LatencyInstant callback;
  LatencyInstant playback;
};

class LatencyCorrector {
 public:
  LatencyCorrector(AudioTransportKind kind, LatencyCorrectionConfig config, double hint_secs, LatencyInstant now);
  LatencyCorrector(AudioTransportKind kind, LatencyCorrectionConfig config, double hint_secs)
      : LatencyCorrector(kind, config, hint_secs, std::chrono::steady_clock::now()) {}

  // The latency to apply, in seconds. Called on the device's callback thread:
  // no locks, no allocation except for a log line.
  double update_from_callback(const CallbackTimestamps& timestamps, LatencyInstant now);
  double update_from_callback(const CallbackTimestamps& timestamps) {
    return update_from_callback(timestamps, std::chrono::steady_clock::now());
  }

  const OutputLatencyEstimator& estimator() const noexcept { return estimator_; }
  std::optional<double> applied() const { return has_applied_ ? std::optional(applied_secs_) : std::nullopt; }

 private:
  OutputLatencyEstimator estimator_;
  LatencyCorrectionConfig config_;
  bool has_applied_ = false;
  double applied_secs_ = 0.0;
  bool has_logged_ = false;
  std::int32_t last_logged_ms_ = 0;
  LatencyInstant last_apply_time_;
  LatencyInstant settle_deadline_;
};

}  // namespace rix::audio
