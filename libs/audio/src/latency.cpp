// Latency estimates from device properties, and the smoothing corrector of
// the output latency measured from device callbacks.

#include "rix/audio/latency.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::audio {
namespace {

constexpr std::string_view kTarget = "rix_audio::latency";
// Raw latencies below this are not measurements.
constexpr double kMinRawSecs = 0.0001;
// A first measurement this many times larger than the one before is held back.
constexpr double kOutlierFactor = 50.0;
constexpr std::uint64_t kOutlierGuardObservations = 2;
// Wireless links with no reported latency.
constexpr double kWirelessDefaultSecs = 0.2;

double secs_between(LatencyInstant from, LatencyInstant to) { return std::chrono::duration<double>(to - from).count(); }

// The largest latency of the device's streams in `direction`; 0 when the
// stream list cannot be read, and when any stream's direction cannot be.
std::uint32_t largest_stream_latency(AudioDeviceProperties& devices, const AudioDeviceId& device,
                                     StreamDirection direction) {
  const auto streams = devices.streams(device);
  if (!streams) return 0;
  std::uint32_t largest = 0;
  for (const auto& stream : *streams) {
    const auto dir = devices.stream_direction(stream);
    if (!dir) return 0;
    if (*dir != direction) continue;
    largest = std::max(largest, devices.stream_latency(stream).value_or(0));
  }
  return largest;
}

bool has_input_stream(AudioDeviceProperties& devices, const AudioDeviceId& device) {
  const auto streams = devices.streams(device);
  if (!streams) return false;
  return std::any_of(streams->begin(), streams->end(),
                     [&](const AudioStreamId& s) { return devices.stream_direction(s) == StreamDirection::Input; });
}

double device_rate(AudioDeviceProperties& devices, const AudioDeviceId& device, std::uint32_t fallback) {
  const auto nominal = devices.nominal_sample_rate(device);
  return nominal && *nominal > 0.0 ? *nominal : static_cast<double>(fallback);
}

// A count of frames in seconds; 0 without a usable rate.
double frames_to_secs(double frames, double rate) { return rate > 0.0 ? frames / rate : 0.0; }

std::int32_t whole_ms(double secs) {
  const double ms = std::round(secs * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  return static_cast<std::int32_t>(std::clamp(ms, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

double latency_floor(AudioTransportKind kind) {
  switch (kind) {
    case AudioTransportKind::Bluetooth:
    case AudioTransportKind::ContinuityWireless: return 0.12;
    case AudioTransportKind::AirPlay: return 1.8;
    default: return 0.0;
  }
}

AudioTransportKind transport_kind(std::optional<DeviceTransport> transport) {
  if (!transport) return AudioTransportKind::Unclassified;
  switch (*transport) {
    case DeviceTransport::Unknown: return AudioTransportKind::Unclassified;
    case DeviceTransport::Bluetooth:
    case DeviceTransport::BluetoothLe: return AudioTransportKind::Bluetooth;
    case DeviceTransport::AirPlay: return AudioTransportKind::AirPlay;
    case DeviceTransport::ContinuityWireless: return AudioTransportKind::ContinuityWireless;
    default: return AudioTransportKind::Other;
  }
}

std::pair<AudioTransportKind, double> output_latency_hint(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                                          std::uint32_t buffer_frames) {
  const auto device = devices.default_output_device();
  if (!device) return {AudioTransportKind::NoDevice, 0.0};
  const AudioTransportKind kind = transport_kind(devices.transport(*device));
  const double total = static_cast<double>(largest_stream_latency(devices, *device, StreamDirection::Output)) +
                       devices.device_latency(*device, LatencyScope::Output).value_or(0) +
                       devices.buffer_frame_size(*device).value_or(buffer_frames) +
                       devices.safety_offset(*device, LatencyScope::Output).value_or(0);
  const double rate = device_rate(devices, *device, sample_rate);
  double hint = 0.0;
  if (total > 0.0 && rate > 0.0) {
    hint = std::max(total / rate, latency_floor(kind));
  } else if (kind == AudioTransportKind::Bluetooth || kind == AudioTransportKind::ContinuityWireless) {
    hint = std::max(latency_floor(kind), kWirelessDefaultSecs);
  } else {
    hint = latency_floor(kind);
  }
  return {kind, std::min(hint, kLatencyCeilingSecs)};
}

InputLatencyEstimate input_device_latency(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                          std::uint32_t buffer_frames, const std::optional<std::string>& device_name) {
  std::optional<AudioDeviceId> device;
  if (device_name) {
    if (auto list = devices.devices()) {
      for (const auto& candidate : *list) {
        if (has_input_stream(devices, candidate) && devices.name(candidate) == *device_name) {
          device = candidate;
          break;
        }
      }
    }
  }
  if (!device) device = devices.default_input_device();
  if (!device) return {0.0, 0.0, 0.0, AudioTransportKind::NoDevice};

  InputLatencyEstimate out;
  out.transport = transport_kind(devices.transport(*device));
  const double hardware_frames = static_cast<double>(devices.safety_offset(*device, LatencyScope::Input).value_or(0)) +
                                 devices.device_latency(*device, LatencyScope::Input).value_or(0) +
                                 largest_stream_latency(devices, *device, StreamDirection::Input);
  const double buffer = devices.buffer_frame_size(*device).value_or(buffer_frames);
  const double rate = device_rate(devices, *device, sample_rate);
  out.hardware_secs = frames_to_secs(hardware_frames, rate);
  out.buffer_secs = frames_to_secs(buffer, rate);
  out.total_secs = out.buffer_secs + out.hardware_secs;
  return out;
}

InputLatencyEstimate estimate_input_latency(AudioDeviceProperties& devices, std::uint32_t sample_rate,
                                            std::uint32_t buffer_frames,
                                            const std::optional<std::string>& device_name) {
  if (sample_rate == 0) return {0.0, 0.0, 0.0, AudioTransportKind::Unclassified};
  InputLatencyEstimate out = input_device_latency(devices, sample_rate, buffer_frames, device_name);
  if (out.transport == AudioTransportKind::NoDevice) {
    const double buffer = static_cast<double>(buffer_frames) / sample_rate;
    return {0.0, buffer, buffer, AudioTransportKind::Unclassified};
  }
  return out;
}

std::pair<AudioTransportKind, double> output_latency_hint(std::uint32_t sample_rate, std::uint32_t buffer_frames) {
  return output_latency_hint(*pulse_device_properties(), sample_rate, buffer_frames);
}

InputLatencyEstimate input_device_latency(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                          const std::optional<std::string>& device_name) {
  return input_device_latency(*pulse_device_properties(), sample_rate, buffer_frames, device_name);
}

InputLatencyEstimate estimate_input_latency(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                            const std::optional<std::string>& device_name) {
  if (sample_rate == 0) return {0.0, 0.0, 0.0, AudioTransportKind::Unclassified};
  return estimate_input_latency(*pulse_device_properties(), sample_rate, buffer_frames, device_name);
}

OutputLatencyEstimator::OutputLatencyEstimator(AudioTransportKind kind) : floor_secs_(latency_floor(kind)) {}

std::optional<double> OutputLatencyEstimator::observe_latency(std::optional<std::chrono::nanoseconds> raw,
                                                              LatencyInstant now) {
  if (!raw) return estimate();
  const double raw_secs = std::chrono::duration<double>(*raw).count();
  if (!std::isfinite(raw_secs)) return estimate();
  const double c = std::min(raw_secs, ceiling_secs_);
  if (c < kMinRawSecs) return estimate();

  const auto count = [this] {
    if (observations_ != std::numeric_limits<std::uint64_t>::max()) ++observations_;
  };
  if (has_last_raw_ && observations_ <= kOutlierGuardObservations && c > kOutlierFactor * last_raw_secs_) {
    last_raw_secs_ = c;
    count();
    return estimate();
  }

  double dt = last_update_ ? secs_between(*last_update_, now) : 0.0;
  if (dt < 0.0) dt = 0.0;
  last_update_ = now;
  has_last_raw_ = true;
  last_raw_secs_ = c;
  count();
  const double target = std::min(ceiling_secs_, std::max(floor_secs_, c));

  if (!has_estimate_) {
    estimate_secs_ = target;
    has_estimate_ = true;
    return estimate();
  }
  const double e = estimate_secs_;
  if (target > e) {
    // Rising: 0.25 s time constant, at most 0.75 s of latency per second.
    const double alpha = dt > 0.0 ? std::clamp(1.0 - std::exp(-4.0 * dt), 0.0, 1.0) : 1.0;
    double next = e + alpha * (target - e);
    if (dt > 0.0) next = std::min(next, e + 0.75 * dt);
    estimate_secs_ = next;
  } else {
    // Falling: 1 s time constant.
    const double alpha = dt > 0.0 ? std::clamp(1.0 - std::exp(-dt), 0.0, 1.0) : 1.0;
    estimate_secs_ = e + alpha * (target - e);
  }
  return estimate();
}

LatencyCorrector::LatencyCorrector(AudioTransportKind kind, LatencyCorrectionConfig config, double hint_secs,
                                   LatencyInstant now)
    : estimator_(kind), config_(config), last_apply_time_(now) {
  if (kind != AudioTransportKind::NoDevice && hint_secs > 0.0) {
    estimator_.has_estimate_ = true;
    estimator_.estimate_secs_ = std::min(std::max(estimator_.floor_secs_, hint_secs), kLatencyCeilingSecs);
    estimator_.last_update_ = now;
  }
  settle_deadline_ = now + std::chrono::duration_cast<LatencyInstant::duration>(
                               std::chrono::duration<double>(std::max(config.warmup_secs, 0.0)));
}

double LatencyCorrector::update_from_callback(const CallbackTimestamps& timestamps, LatencyInstant now) {
  std::optional<std::chrono::nanoseconds> raw;
  std::int64_t diff = 0;
  const std::int64_t play =
      std::chrono::duration_cast<std::chrono::nanoseconds>(timestamps.playback.time_since_epoch()).count();
  const std::int64_t made =
      std::chrono::duration_cast<std::chrono::nanoseconds>(timestamps.callback.time_since_epoch()).count();
  if (!__builtin_sub_overflow(play, made, &diff) && diff >= 0) raw = std::chrono::nanoseconds(diff);

  const std::uint64_t before = estimator_.observations();
  estimator_.observe_latency(raw, now);
  const double candidate = estimator_.has_estimate_ ? estimator_.estimate_secs_ : (has_applied_ ? applied_secs_ : 0.0);

  if (!has_applied_) {
    has_applied_ = true;
    applied_secs_ = candidate;
    last_apply_time_ = now;
  } else if (now < settle_deadline_) {
    // Held while the stream settles.
  } else if (estimator_.observations() < config_.min_observations) {
    if (std::fabs(candidate - applied_secs_) >= config_.min_step_secs) {
      applied_secs_ = candidate;
      last_apply_time_ = now;
    }
  } else {
    const double step = std::max(config_.min_step_secs, config_.slew_rate * secs_between(last_apply_time_, now));
    last_apply_time_ = now;
    const double distance = candidate - applied_secs_;
    if (step >= std::fabs(distance)) {
      applied_secs_ = candidate;
    } else {
      applied_secs_ += distance > 0.0 ? step : -step;
    }
  }

  if (estimator_.observations() != before) {
    const std::int32_t ms = whole_ms(applied_secs_);
    const bool first = !has_logged_ && ms >= 0;
    const bool moved =
        has_logged_ && std::llabs(static_cast<long long>(ms) - last_logged_ms_) >= config_.log_threshold_ms;
    if (first || moved) {
      log::info(kTarget, fmt::format("Estimated audio output latency: {:.1f} ms", applied_secs_ * 1000.0));
      has_logged_ = true;
      last_logged_ms_ = ms;
    }
  }
  return applied_secs_;
}

}  // namespace rix::audio
