// The JSON form of the diagnostics report: keys exactly as named and in the
// stated order, keys of absent values left out or written as null as each
// record says, floats that are not finite written as null.

#include <cmath>

#include "rix/recording/diagnostics/report.h"

namespace rix::recording::diagnostics {
namespace {

using Json = nlohmann::ordered_json;

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <typename T>
void put_if(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

void put_if(Json& j, const char* key, const std::optional<double>& v) {
  if (v) j[key] = number(*v);
}

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <typename T, typename F>
Json list(const std::vector<T>& items, F&& to_json) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

Json pair(const std::array<std::uint32_t, 2>& v) { return Json::array({v[0], v[1]}); }

Json to_json(const MacOSVersion& v) {
  Json j = Json::object();
  j["major"] = v.major;
  j["minor"] = v.minor;
  j["patch"] = v.patch;
  j["displayName"] = v.display_name;
  j["buildNumber"] = v.build_number;
  j["isAppleSilicon"] = v.is_apple_silicon;
  return j;
}

Json to_json(const SystemDiagnostics& s) {
  Json j = Json::object();
  j["macosVersion"] = s.macos_version ? to_json(*s.macos_version) : Json(nullptr);
  j["availableEncoders"] = s.available_encoders;
  j["vazuzoZevtureSupported"] = s.vazuzo_zevture_supported;
  j["metalSupported"] = s.metal_supported;
  j["gpuName"] = or_null(s.gpu_name);
  return j;
}

Json to_json(const HardwareInfo& h) {
  Json j = Json::object();
  j["cpuBrand"] = h.cpu_brand;
  j["cpuCores"] = h.cpu_cores;
  j["totalMemoryMb"] = h.total_memory_mb;
  j["availableMemoryMb"] = h.available_memory_mb;
  j["architecture"] = h.architecture;
  return j;
}

Json to_json(const StorageInfo& s) {
  Json j = Json::object();
  j["recordingsPath"] = s.recordings_path;
  j["availableSpaceMb"] = s.available_space_mb;
  j["totalSpaceMb"] = s.total_space_mb;
  return j;
}

Json to_json(const DisplayDiagnostics& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["width"] = d.width;
  j["height"] = d.height;
  j["refreshRate"] = d.refresh_rate;
  j["scaleFactor"] = number(d.scale_factor);
  j["isPrimary"] = d.is_primary;
  if (d.position) j["position"] = Json::array({number((*d.position)[0]), number((*d.position)[1])});
  return j;
}

Json to_json(const CameraFormatDiagnostics& f) {
  Json j = Json::object();
  j["width"] = f.width;
  j["height"] = f.height;
  j["frameRate"] = number(static_cast<double>(f.frame_rate));
  put_if(j, "pixelFormat", f.pixel_format);
  return j;
}

Json to_json(const CameraDiagnostics& c) {
  Json j = Json::object();
  j["deviceId"] = c.device_id;
  j["displayName"] = c.display_name;
  j["modelId"] = or_null(c.model_id);
  j["formats"] = list(c.formats, [](const auto& f) { return to_json(f); });
  return j;
}

Json to_json(const AudioConfigRange& c) {
  Json j = Json::object();
  j["minSampleRate"] = c.min_sample_rate;
  j["maxSampleRate"] = c.max_sample_rate;
  j["channels"] = c.channels;
  j["sampleFormat"] = c.sample_format;
  if (c.buffer_size) j["bufferSize"] = pair(*c.buffer_size);
  return j;
}

Json configs(const std::vector<AudioConfigRange>& ranges) {
  return list(ranges, [](const auto& c) { return to_json(c); });
}

Json to_json(const MicrophoneDiagnostics& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["sampleRate"] = m.sample_rate;
  j["channels"] = m.channels;
  j["sampleFormat"] = m.sample_format;
  put_if(j, "isDefault", m.is_default);
  put_if(j, "isBluetooth", m.is_bluetooth);
  put_if(j, "isUsb", m.is_usb);
  put_if(j, "isBuiltin", m.is_builtin);
  if (m.supported_configs) j["supportedConfigs"] = configs(*m.supported_configs);
  return j;
}

Json to_json(const AudioOutputDiagnostics& o) {
  Json j = Json::object();
  j["name"] = o.name;
  j["isDefault"] = o.is_default;
  j["sampleRate"] = o.sample_rate;
  j["channels"] = o.channels;
  j["sampleFormat"] = o.sample_format;
  j["supportedConfigs"] = configs(o.supported_configs);
  return j;
}

Json to_json(const project::AudioGapSummary& g) {
  Json j = Json::object();
  j["total_overlap_trimmed_ms"] = g.total_overlap_trimmed_ms;
  j["startup_overlap_trimmed_ms"] = g.startup_overlap_trimmed_ms;
  j["overlap_dropped_frames"] = g.overlap_dropped_frames;
  j["startup_overlap_drops"] = g.startup_overlap_drops;
  return j;
}

Json to_json(const RecordingSegmentSummary& s) {
  Json j = Json::object();
  j["displayFps"] = s.display_fps;
  put_if(j, "displayDeviceId", s.display_device_id);
  put_if(j, "displayStartTime", s.display_start_time);
  put_if(j, "cameraFps", s.camera_fps);
  put_if(j, "cameraDeviceId", s.camera_device_id);
  put_if(j, "cameraStartTime", s.camera_start_time);
  put_if(j, "micDeviceId", s.mic_device_id);
  put_if(j, "micStartTime", s.mic_start_time);
  if (s.mic_gap_summary) j["micGapSummary"] = to_json(*s.mic_gap_summary);
  put_if(j, "systemAudioDeviceId", s.system_audio_device_id);
  put_if(j, "systemAudioStartTime", s.system_audio_start_time);
  if (s.system_audio_gap_summary) j["systemAudioGapSummary"] = to_json(*s.system_audio_gap_summary);
  return j;
}

Json to_json(const RecentRecording& r) {
  Json j = Json::object();
  j["index"] = r.index;
  put_if(j, "mode", r.mode);
  put_if(j, "status", r.status);
  put_if(j, "created", r.created);
  j["segments"] = list(r.segments, [](const auto& s) { return to_json(s); });
  put_if(j, "error", r.error);
  return j;
}

Json to_json(const MatrixHints& h) {
  Json j = Json::object();
  j["video"] = list(h.video, [](const VideoMatrixHint& v) {
    Json o = Json::object();
    o["width"] = v.width;
    o["height"] = v.height;
    o["refreshRate"] = v.refresh_rate;
    put_if(o, "configuredMaxFps", v.configured_max_fps);
    o["fragmented"] = v.fragmented;
    return o;
  });
  j["audioInputs"] = list(h.audio_inputs, [](const AudioMatrixHint& a) {
    Json o = Json::object();
    o["rate"] = a.rate;
    o["channels"] = a.channels;
    if (a.buffer_range) o["bufferRange"] = pair(*a.buffer_range);
    return o;
  });
  return j;
}

}  // namespace

nlohmann::ordered_json report_to_json(const DiagnosticsReport& r) {
  Json j = Json::object();
  j["schemaVersion"] = r.schema_version;
  j["reportId"] = r.report_id;
  j["generatedAt"] = r.generated_at;
  Json app = Json::object();
  app["flavor"] = r.app.flavor;
  app["version"] = r.app.version;
  j["app"] = std::move(app);
  j["hardware"] = to_json(r.hardware);
  j["system"] = to_json(r.system);
  j["displays"] = list(r.displays, [](const auto& d) { return to_json(d); });
  j["cameras"] = list(r.cameras, [](const auto& c) { return to_json(c); });
  j["microphones"] = list(r.microphones, [](const auto& m) { return to_json(m); });
  j["audioOutputs"] = list(r.audio_outputs, [](const auto& o) { return to_json(o); });
  if (r.storage) j["storage"] = to_json(*r.storage);
  put_if(j, "permissions", r.permissions);
  put_if(j, "settings", r.settings);
  j["recentRecordings"] = list(r.recent_recordings, [](const auto& rr) { return to_json(rr); });
  j["matrixHints"] = to_json(r.matrix_hints);
  put_if(j, "syncTest", r.sync_test);
  put_if(j, "syncTestError", r.sync_test_error);
  return j;
}

std::string report_json_text(const DiagnosticsReport& report) {
  // Strings from the caller's snapshots may hold bytes that are not UTF-8;
  // they are replaced rather than failing the whole report.
  return report_to_json(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rix::recording::diagnostics
