// The summary of the latest recordings in the recordings folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "rix/recording/diagnostics/redaction.h"
#include "rix/recording/diagnostics/report.h"
#include "rix/utils/project_ext.h"
#include "rix/base/utf8.h"

namespace rix::recording::diagnostics {
namespace {

namespace fs = std::filesystem;

// Birth time when the file system records it, else modification time,
// following links.
std::optional<std::string> created_time(const fs::path& p) {
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_BTIME) != 0) return format_rfc3339_utc(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  if ((st.stx_mask & STATX_MTIME) != 0) return format_rfc3339_utc(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  return std::nullopt;
}

void video_track(const project::VideoMeta& v, std::uint32_t& fps, std::optional<std::string>& device,
                 std::optional<double>& start) {
  fps = v.fps;
  device = v.device_id;
  start = v.start_time;
}

void audio_track(const std::optional<project::AudioMeta>& a, std::optional<std::string>& device,
                 std::optional<double>& start, std::optional<project::AudioGapSummary>& gaps) {
  if (!a) return;
  device = a->device_id;
  start = a->start_time;
  gaps = a->gap_summary;
}

RecordingSegmentSummary summarise_segment(const project::VideoMeta& display,
                                          const std::optional<project::VideoMeta>& camera,
                                          const std::optional<project::AudioMeta>& mic,
                                          const std::optional<project::AudioMeta>& system_audio) {
  RecordingSegmentSummary s;
  video_track(display, s.display_fps, s.display_device_id, s.display_start_time);
  if (camera) {
    std::uint32_t fps = 0;
    video_track(*camera, fps, s.camera_device_id, s.camera_start_time);
    s.camera_fps = fps;
  }
  audio_track(mic, s.mic_device_id, s.mic_start_time, s.mic_gap_summary);
  audio_track(system_audio, s.system_audio_device_id, s.system_audio_start_time, s.system_audio_gap_summary);
  return s;
}

std::string redacted(const std::string& text) { return redact_home_paths(rix::utf8::lossy(text)); }

void summarise_studio(const project::StudioRecordingMeta& studio, RecentRecording& r) {
  r.mode = "studio";
  if (const auto* single = std::get_if<project::SingleSegment>(&studio)) {
    r.status = "complete";
    r.segments.push_back(summarise_segment(single->display, single->camera, single->audio, std::nullopt));
    return;
  }
  const auto& multi = std::get<project::MultipleSegments>(studio);
  r.status = "complete";
  if (multi.status) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, project::StudioStatusInProgress>) {
            r.status = "in_progress";
          } else if constexpr (std::is_same_v<S, project::StudioStatusNeedsRemux>) {
            r.status = "needs_remux";
          } else if constexpr (std::is_same_v<S, project::StudioStatusFailed>) {
            r.status = "failed";
            r.error = redacted(s.error);
          }
        },
        *multi.status);
  }
  for (const auto& seg : multi.segments) {
    r.segments.push_back(summarise_segment(seg.display, seg.camera, seg.mic, seg.system_audio));
  }
}

void summarise_instant(const project::InstantRecordingMeta& instant, RecentRecording& r) {
  r.mode = "instant";
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, project::InstantInProgress>) {
          r.status = "in_progress";
        } else if constexpr (std::is_same_v<S, project::InstantFailed>) {
          r.status = "failed";
          r.error = redacted(s.error);
        } else {
          r.status = "complete";
          RecordingSegmentSummary only;
          only.display_fps = s.fps;
          r.segments.push_back(only);
        }
      },
      instant);
}

RecentRecording summarise(std::uint64_t index, const fs::path& p) {
  RecentRecording r;
  r.index = index;
  r.created = created_time(p);
  auto meta = project::RecordingMeta::load_for_project(p);
  if (!meta) {
    r.error = redacted(meta.error().display());
    return r;
  }
  if (const auto* studio = meta->studio()) {
    summarise_studio(*studio, r);
  } else if (const auto* instant = meta->instant()) {
    summarise_instant(*instant, r);
  }
  return r;
}

}  // namespace

std::optional<RecentRecordingEntry> recent_recording_entry(const fs::directory_entry& entry) {
  const fs::path path = entry.path();
  std::error_code ec;
  if (!fs::is_directory(path, ec) || !utils::project_ext::is_project_path(path)) return std::nullopt;
  RecentRecordingEntry e{0, 0, path};
  if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    e.modified_secs = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    e.modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  return e;
}

std::vector<RecentRecording> collect_recent_recordings(const fs::path& folder, std::size_t limit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};

  std::vector<RecentRecordingEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto e = recent_recording_entry(*it)) entries.push_back(std::move(*e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const RecentRecordingEntry& a, const RecentRecordingEntry& b) {
    return std::tie(a.modified_secs, a.modified_nanos) > std::tie(b.modified_secs, b.modified_nanos);
  });
  if (entries.size() > limit) entries.resize(limit);

  std::vector<RecentRecording> out;
  for (std::size_t i = 0; i < entries.size(); ++i) out.push_back(summarise(i, entries[i].path));
  return out;
}

}  // namespace rix::recording::diagnostics
