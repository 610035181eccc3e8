#pragma once
// manifest.json of a segmented output folder (init.mp4, segment_NNN.m4s and
// the manifest): its records, its two forms, the atomic write, and the event
// a writer sends on its segment channel for the init segment and each
// published media segment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_core/io_error.h"
#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/fragment_manifest/entries.h"
#include "rix/json/json.h"

namespace rix::fragment_manifest {

using media_core::IoError;
using media_core::IoKind;

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::mux::fragment_manifest";
inline constexpr const char* kInitSegmentName = enc_ffmpeg::mux::kInitSegmentName;
inline constexpr const char* kManifestName = "manifest.json";

// "segment_" + the index zero-padded to three digits + ".m4s".
std::string segment_file_name(std::uint32_t index);

// The video stream a writer was started with (not the encoder's output).
struct CodecInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t frame_rate_num = 0;
  std::int32_t frame_rate_den = 0;
  std::int32_t time_base_num = 0;
  std::int32_t time_base_den = 0;
  std::string pixel_format;  // FFmpeg's name in capitals: "NV12", "YUV420P"
  friend bool operator==(const CodecInfo&, const CodecInfo&) = default;
};

struct SegmentManifest {
  std::uint32_t version = 0;  // 5 video, 2 audio
  std::string type;           // "m4s_segments", "m4s_audio_segments"
  std::string init_segment = kInitSegmentName;
  std::optional<CodecInfo> codec_info;  // video writers only
  std::vector<ManifestSegment> segments;
  std::optional<double> total_duration;  // final form only
  bool is_complete = false;
  friend bool operator==(const SegmentManifest&, const SegmentManifest&) = default;
};

// What kind of track a writer keeps: its manifest version and type.
struct ManifestKind {
  std::uint32_t version;
  const char* type;
};
inline constexpr ManifestKind kVideoManifest{5, "m4s_segments"};
inline constexpr ManifestKind kAudioManifest{2, "m4s_audio_segments"};

// The in-progress form: the published segments in list order, then the
// placeholder of `next_index` (duration 0, not complete, no size).
SegmentManifest in_progress_manifest(ManifestKind kind, const std::optional<CodecInfo>& codec,
                                     std::span<const CompletedSegment> completed, std::uint32_t next_index);
// The final form: the segments sorted by index (stable) with the exact sum of
// their durations; complete.
SegmentManifest final_manifest(ManifestKind kind, const std::optional<CodecInfo>& codec,
                               std::span<const CompletedSegment> completed);

// The indented JSON text (two spaces, no trailing newline).
Result<std::string, IoError> manifest_text(const SegmentManifest& manifest);

// Writes through "<name>.tmp" in the same folder: create or truncate (0666),
// write, full sync, rename over `path`, then sync the folder (a failing folder
// sync is logged "Directory fsync failed after rename for {}: {}" and still
// counts as success). A serialisation failure is an invalid-data error and
// touches nothing.
Result<void, IoError> write_manifest(const std::filesystem::path& path, const SegmentManifest& manifest);

// Reads a manifest back (recovery and resumed uploads).
Result<SegmentManifest> read_manifest(std::string_view text);

// What a writer sends on its segment channel.
struct SegmentCompletedEvent {
  std::filesystem::path path;  // full path
  std::uint32_t index = 0;     // 0 for the init segment
  double duration = 0.0;       // seconds, as in the manifest; 0 for the init segment
  std::uint64_t file_size = 0;
  bool is_init = false;
  bool is_audio = false;
  friend bool operator==(const SegmentCompletedEvent&, const SegmentCompletedEvent&) = default;
};

}  // namespace rix::fragment_manifest

namespace rix::json {

template <>
struct Describe<fragment_manifest::CodecInfo> {
  using T = fragment_manifest::CodecInfo;
  static constexpr std::string_view name = "CodecInfo";
  static constexpr auto fields = std::tuple{
      field("width", &T::width),
      field("height", &T::height),
      field("frame_rate_num", &T::frame_rate_num),
      field("frame_rate_den", &T::frame_rate_den),
      field("time_base_num", &T::time_base_num),
      field("time_base_den", &T::time_base_den),
      field("pixel_format", &T::pixel_format),
  };
};

template <>
struct Describe<fragment_manifest::ManifestSegment> {
  using T = fragment_manifest::ManifestSegment;
  static constexpr std::string_view name = "ManifestSegment";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),
      field("index", &T::index),
      field("duration", &T::duration),
      field("is_complete", &T::is_complete),
      field("file_size", &T::file_size).skip_if_absent(),
  };
};

template <>
struct Describe<fragment_manifest::SegmentManifest> {
  using T = fragment_manifest::SegmentManifest;
  static constexpr std::string_view name = "SegmentManifest";
  static constexpr auto fields = std::tuple{
      field("version", &T::version),           field("type", &T::type),
      field("init_segment", &T::init_segment), field("codec_info", &T::codec_info).skip_if_absent(),
      field("segments", &T::segments),         field("total_duration", &T::total_duration).skip_if_absent(),
      field("is_complete", &T::is_complete),
  };
};

}  // namespace rix::json
