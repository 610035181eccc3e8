// Assembly of the system diagnostics report, its id and its time stamps.

#include "rix/recording/diagnostics/report.h"

#include "rix/base/uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <ctime>

#include "rix/recording/diagnostics/redaction.h"

namespace rix::recording::diagnostics {

std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Whole days since the epoch to a civil date (proleptic Gregorian).
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rem / 3600, rem / 60 % 60, rem % 60);
  if (nanoseconds != 0) {
    if (nanoseconds % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
      out += fmt::format(".{:06}", nanoseconds / 1'000);
    } else {
      out += fmt::format(".{:09}", nanoseconds);
    }
  }
  return out + "+00:00";
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return format_rfc3339_utc(secs, static_cast<std::uint32_t>(frac));
}

MatrixHints matrix_hints(const std::vector<DisplayDiagnostics>& displays,
                         const std::vector<MicrophoneDiagnostics>& microphones,
                         std::optional<std::uint32_t> configured_max_fps, bool fragmented) {
  MatrixHints hints;
  for (const auto& d : displays) {
    hints.video.push_back(VideoMatrixHint{d.width, d.height, d.refresh_rate, configured_max_fps, fragmented});
  }
  for (const auto& m : microphones) {
    AudioMatrixHint hint{m.sample_rate, m.channels, std::nullopt};
    if (m.supported_configs) {
      for (const auto& range : *m.supported_configs) {
        if (range.buffer_size) {
          hint.buffer_range = range.buffer_size;
          break;
        }
      }
    }
    hints.audio_inputs.push_back(hint);
  }
  return hints;
}

DiagnosticsReport assemble_report(ReportInputs inputs, ProbeResults probes) {
  DiagnosticsReport r;
  r.matrix_hints = matrix_hints(probes.displays, probes.microphones, inputs.configured_max_fps, inputs.fragmented);
  r.displays = std::move(probes.displays);
  r.microphones = std::move(probes.microphones);
  r.report_id = rix::random_uuid_v4();
  r.generated_at = format_rfc3339_utc(std::chrono::system_clock::now());
  r.app = AppInfo{std::move(inputs.app_flavor), std::move(inputs.app_version)};
  r.hardware = std::move(probes.hardware);
  r.system = std::move(probes.system);
  r.cameras = std::move(probes.cameras);
  r.audio_outputs = std::move(probes.audio_outputs);
  if (inputs.recordings_path) {
    r.storage = collect_storage_info(*inputs.recordings_path);
    r.recent_recordings = collect_recent_recordings(*inputs.recordings_path, 5);
  }
  r.permissions = std::move(inputs.permissions);
  r.settings = std::move(inputs.settings);
  if (inputs.sync_test) r.sync_test = redact_json_strings(*inputs.sync_test);
  if (inputs.sync_test_error) r.sync_test_error = redact_home_paths(*inputs.sync_test_error);
  r.schema_version = 1;
  return r;
}

DiagnosticsReport collect_report(ReportInputs inputs) {
  ProbeResults probes;
  probes.displays = collect_displays();
  probes.microphones = collect_microphones();
  probes.hardware = collect_hardware_info();
  probes.system = collect_diagnostics();
  probes.cameras = collect_cameras();
  probes.audio_outputs = collect_audio_outputs();
  return assemble_report(std::move(inputs), std::move(probes));
}

}  // namespace rix::recording::diagnostics
