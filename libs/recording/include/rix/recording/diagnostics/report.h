#pragma once
// The system diagnostics report: one JSON document describing the machine,
// the capture devices, the storage and the latest recordings, with what the
// application hands in (identity, settings, permissions, sync-test result).
// Everything in it that can hold a home-folder path is redacted.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rix/project/meta.h"
#include "rix/recording/diagnostics/probes.h"

namespace rix::recording::diagnostics {

struct ReportInputs {
  std::string app_flavor;  // "rora" for the desktop application
  std::string app_version;
  std::optional<std::filesystem::path> recordings_path;  // none: no storage, no recent recordings
  std::optional<std::uint32_t> configured_max_fps;
  bool fragmented = false;
  std::optional<nlohmann::ordered_json> permissions;  // inserted unchanged
  std::optional<nlohmann::ordered_json> settings;     // inserted unchanged
  std::optional<nlohmann::ordered_json> sync_test;    // every string redacted
  std::optional<std::string> sync_test_error;         // redacted
};

struct AppInfo {
  std::string flavor;
  std::string version;
};

struct VideoMatrixHint {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_rate = 0;
  std::optional<std::uint32_t> configured_max_fps;
  bool fragmented = false;
};

struct AudioMatrixHint {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::array<std::uint32_t, 2>> buffer_range;
};

struct MatrixHints {
  std::vector<VideoMatrixHint> video;
  std::vector<AudioMatrixHint> audio_inputs;
};

struct RecordingSegmentSummary {
  std::uint32_t display_fps = 0;
  std::optional<std::string> display_device_id;
  std::optional<double> display_start_time;
  std::optional<std::uint32_t> camera_fps;
  std::optional<std::string> camera_device_id;
  std::optional<double> camera_start_time;
  std::optional<std::string> mic_device_id;
  std::optional<double> mic_start_time;
  std::optional<project::AudioGapSummary> mic_gap_summary;
  std::optional<std::string> system_audio_device_id;
  std::optional<double> system_audio_start_time;
  std::optional<project::AudioGapSummary> system_audio_gap_summary;
};

struct RecentRecording {
  std::uint64_t index = 0;
  std::optional<std::string> mode;    // "studio" or "instant"
  std::optional<std::string> status;  // "complete", "in_progress", "needs_remux", "failed"
  std::optional<std::string> created;
  std::vector<RecordingSegmentSummary> segments;
  std::optional<std::string> error;  // redacted
};

struct DiagnosticsReport {
  std::uint32_t schema_version = 1;
  std::string report_id;
  std::string generated_at;
  AppInfo app;
  HardwareInfo hardware;
  SystemDiagnostics system;
  std::vector<DisplayDiagnostics> displays;
  std::vector<CameraDiagnostics> cameras;
  std::vector<MicrophoneDiagnostics> microphones;
  std::vector<AudioOutputDiagnostics> audio_outputs;
  std::optional<StorageInfo> storage;
  std::optional<nlohmann::ordered_json> permissions;
  std::optional<nlohmann::ordered_json> settings;
  std::vector<RecentRecording> recent_recordings;  // newest first, at most 5
  MatrixHints matrix_hints;
  std::optional<nlohmann::ordered_json> sync_test;
  std::optional<std::string> sync_test_error;
};

// What the probes found, as collect_report gathers it.
struct ProbeResults {
  HardwareInfo hardware;
  SystemDiagnostics system;
  std::vector<DisplayDiagnostics> displays;
  std::vector<CameraDiagnostics> cameras;
  std::vector<MicrophoneDiagnostics> microphones;
  std::vector<AudioOutputDiagnostics> audio_outputs;
};

// Runs every probe and builds the report. Never fails; blocks while the
// probes ask the system.
DiagnosticsReport collect_report(ReportInputs inputs);

// Builds the report from probe results already gathered.
DiagnosticsReport assemble_report(ReportInputs inputs, ProbeResults probes);

MatrixHints matrix_hints(const std::vector<DisplayDiagnostics>& displays,
                         const std::vector<MicrophoneDiagnostics>& microphones,
                         std::optional<std::uint32_t> configured_max_fps, bool fragmented);

// A directory-listing entry that is a recording: its own modification time
// (a link is not followed; 0 when it cannot be read or lies before 1970) and
// its path.
struct RecentRecordingEntry {
  std::uint64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  std::filesystem::path path;
};
// The entry of a recording folder (a folder, links followed, with the
// recording extension); none for anything else.
std::optional<RecentRecordingEntry> recent_recording_entry(const std::filesystem::directory_entry& entry);

// The newest `limit` recording folders (folders, links followed, with a
// recording extension) of `folder`, by their own modification time, newest
// first, ties in listing order. Empty when the folder cannot be listed.
std::vector<RecentRecording> collect_recent_recordings(const std::filesystem::path& folder, std::size_t limit);

// The report as a JSON value, keys in the report's order.
nlohmann::ordered_json report_to_json(const DiagnosticsReport& report);
// The same, pretty-printed with two spaces per level.
std::string report_json_text(const DiagnosticsReport& report);

// Time in UTC as RFC 3339: fractional seconds only when not zero (3, 6 or 9
// digits, the fewest that are exact), offset "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);
std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace rix::recording::diagnostics
