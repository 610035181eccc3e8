#include "rix/rendering/project_recordings.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rix/decoder/ffmpeg_decoder.h"
#include "rix/log/log.h"
#include "rix/media_core/input.h"
#include "rix/project/relative_path.h"
#include "rix/project/track_failures.h"

namespace rix::rendering {

namespace {
constexpr std::string_view kTarget = "rix_rendering::project_recordings";

std::string av_text(int code) { return media_core::FfmpegError{code}.display(); }

// Opens the best stream's decoder to read its parameters.
Result<media_core::CodecContextPtr, std::string> opened_context(AVFormatContext& input, AVMediaType type,
                                                                const char* no_stream, const char* no_context,
                                                                const char* no_decoder) {
  const int index = av_find_best_stream(&input, type, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(std::string(no_stream));
  auto ctx = media_core::context_from_stream(*input.streams[index]);
  if (!ctx) return std::unexpected(fmt::format(fmt::runtime(no_context), av_text(ctx.error())));
  if (const int r = media_core::open_decoder(**ctx, type); r < 0)
    return std::unexpected(fmt::format(fmt::runtime(no_decoder), av_text(r)));
  return std::move(*ctx);
}

enum class StartTimes : std::uint8_t { Undecided, With, Without };

Result<double, std::string> start_time_rule(StartTimes& expect, const std::optional<double>& start) {
  if (expect == StartTimes::Undecided) {
    expect = start ? StartTimes::With : StartTimes::Without;
  } else if (start && expect == StartTimes::Without) {
    return std::unexpected(std::string("Start time mismatch"));
  } else if (!start && expect == StartTimes::With) {
    return std::unexpected(std::string("Missing start time"));
  }
  return start.value_or(0.0);
}

Result<std::filesystem::path, std::string> resolve(const std::filesystem::path& folder, const std::string& rel) {
  auto p = project::resolve_in_folder(folder, rel);
  if (!p) return std::unexpected(p.error().display());
  return *p;
}

Result<Video, std::string> load_video(const std::filesystem::path& folder, const project::VideoMeta& m,
                                      StartTimes& expect) {
  auto start = start_time_rule(expect, m.start_time);
  if (!start) return std::unexpected(start.error());
  auto path = resolve(folder, m.path);
  if (!path) return std::unexpected(path.error());
  return open_video(*path, *start);
}

Result<Audio, std::string> load_audio(const std::filesystem::path& folder, const project::AudioMeta& m,
                                      StartTimes& expect) {
  auto start = start_time_rule(expect, m.start_time);
  if (!start) return std::unexpected(start.error());
  auto path = resolve(folder, m.path);
  if (!path) return std::unexpected(path.error());
  return open_audio(*path, *start);
}

std::optional<Audio> audio_or_warn(Result<Audio, std::string> a, const char* what) {
  if (a) return *a;
  log::warn(kTarget, fmt::format(fmt::runtime(what), a.error()));
  return std::nullopt;
}
}  // namespace

Result<Video, std::string> Video::from_input(AVFormatContext& input, double start_time) {
  const int index = av_find_best_stream(&input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  auto ctx = opened_context(input, AVMEDIA_TYPE_VIDEO, "No video stream found", "Failed to create decoder context: {}",
                            "Failed to get video decoder: {}");
  if (!ctx) return std::unexpected(ctx.error());
  Video v;
  v.start_time = start_time;
  if ((*ctx)->width <= 0 || (*ctx)->height <= 0) return std::unexpected(std::string("Invalid video dimensions"));
  v.width = static_cast<std::uint32_t>((*ctx)->width);
  v.height = static_cast<std::uint32_t>((*ctx)->height);
  const AVStream& st = *input.streams[index];
  if (st.avg_frame_rate.num > 0 && st.avg_frame_rate.den > 0) {
    const double fps = std::round(av_q2d(st.avg_frame_rate));
    v.fps = fps >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                ? std::numeric_limits<std::uint32_t>::max()
                : static_cast<std::uint32_t>(std::max(fps, 0.0));
  }
  if (input.duration >= 1) {
    v.duration = static_cast<double>(input.duration) / 1'000'000.0;
  } else if (st.duration >= 1 && st.time_base.den >= 1) {
    v.duration = static_cast<double>(st.time_base.num) * static_cast<double>(st.duration) / st.time_base.den;
  } else {
    return std::unexpected(std::string("Could not determine video duration"));
  }
  return v;
}

Result<Audio, std::string> Audio::from_input(AVFormatContext& input, double start_time) {
  auto ctx = opened_context(input, AVMEDIA_TYPE_AUDIO, "No audio stream found", "Failed to create decoder: {}",
                            "Failed to get audio decoder: {}");
  if (!ctx) return std::unexpected(ctx.error());
  Audio a;
  a.start_time = start_time;
  a.duration = static_cast<double>(input.duration) / 1'000'000.0;
  a.sample_rate = static_cast<std::uint32_t>(std::max((*ctx)->sample_rate, 0));
  a.channels = static_cast<std::uint16_t>(std::max((*ctx)->ch_layout.nb_channels, 0));
  return a;
}

double SegmentRecordings::duration() const {
  double d = display.duration;
  if (camera) d = std::max(d, camera->duration);
  if (mic) d = std::max(d, mic->duration);
  return d;
}

Result<Video, std::string> open_video(const std::filesystem::path& path, double start_time) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    auto seg = decoder::open_fragmented_input(path);
    if (!seg) return std::unexpected(seg.error());
    return Video::from_input(*seg->context(), start_time);
  }
  auto in = media_core::open_input(path);
  if (!in) return std::unexpected(fmt::format("Failed to open video: {}", in.error().display()));
  return Video::from_input(**in, start_time);
}

Result<Audio, std::string> open_audio(const std::filesystem::path& path, double start_time) {
  auto in = media_core::open_input(path);
  if (!in) return std::unexpected(fmt::format("Failed to open audio: {}", in.error().display()));
  return Audio::from_input(**in, start_time);
}

Result<double, std::string> ProjectRecordingsMeta::get_source_duration(const std::filesystem::path& path) {
  auto v = open_video(path, 0.0);
  if (!v) return std::unexpected(v.error());
  return v->duration;
}

Result<ProjectRecordingsMeta, std::string> ProjectRecordingsMeta::create(const std::filesystem::path& folder,
                                                                         const project::StudioRecordingMeta& meta) {
  if (auto ok = project::ensure_ordinary_media_access(meta, folder); !ok) return std::unexpected(ok.error());
  ProjectRecordingsMeta out;
  if (const auto* single = std::get_if<project::SingleSegment>(&meta)) {
    SegmentRecordings s;
    auto path = resolve(folder, single->display.path);
    auto display = path ? open_video(*path, 0.0) : Result<Video, std::string>(std::unexpected(path.error()));
    if (!display) return std::unexpected(fmt::format("Failed to read display video{}", ": " + display.error()));
    s.display = *display;
    if (single->camera) {
      auto cpath = resolve(folder, single->camera->path);
      auto camera = cpath ? open_video(*cpath, 0.0) : Result<Video, std::string>(std::unexpected(cpath.error()));
      if (!camera) return std::unexpected(fmt::format("Failed to read camera video{}", ": " + camera.error()));
      s.camera = *camera;
    }
    if (single->audio) {
      auto apath = resolve(folder, single->audio->path);
      s.mic =
          audio_or_warn(apath ? open_audio(*apath, 0.0) : Result<Audio, std::string>(std::unexpected(apath.error())),
                        "Failed to load mic audio for segment, treating as no audio: {}");
    }
    out.segments.push_back(std::move(s));
    return out;
  }
  const auto& multi = std::get<project::MultipleSegments>(meta);
  for (std::size_t i = 0; i < multi.segments.size(); ++i) {
    const project::MultipleSegment& seg = multi.segments[i];
    StartTimes expect = StartTimes::Undecided;
    SegmentRecordings s;
    if (seg.system_audio)
      s.system_audio = audio_or_warn(load_audio(folder, *seg.system_audio, expect),
                                     "Failed to load system audio for segment, treating as no audio: {}");
    auto display = load_video(folder, seg.display, expect);
    if (!display) return std::unexpected(fmt::format("segment {} / {}", i, fmt::format("video / {}", display.error())));
    s.display = *display;
    if (seg.camera) {
      auto camera = load_video(folder, *seg.camera, expect);
      if (!camera)
        return std::unexpected(fmt::format("segment {} / {}", i, fmt::format("camera / {}", camera.error())));
      s.camera = *camera;
    }
    if (seg.mic)
      s.mic = audio_or_warn(load_audio(folder, *seg.mic, expect),
                            "Failed to load mic audio for segment, treating as no audio: {}");
    out.segments.push_back(std::move(s));
  }
  return out;
}

}  // namespace rix::rendering
