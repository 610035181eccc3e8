#pragma once
// How the records of "recording-meta.json" are spelled: the field
// descriptions that the generic JSON reader and writer follow.

#include <string>

#include "rix/json/json.h"
#include "rix/project/meta.h"

namespace rix::project {

// A file reference held as text ("a relative path" in type errors).
struct RelativePathText {
  static json::Read<std::string> read(json::Source& s);
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
};

// A cursor shape in its text form "<family>|<kind>", checked on reading.
struct CursorShapeText {
  static json::Read<std::string> read(json::Source& s);
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
};

}  // namespace rix::project

namespace rix::json {

template <>
struct Describe<project::AudioGapSummary> {
  using T = project::AudioGapSummary;
  static constexpr std::string_view name = "AudioGapSummary";
  static constexpr auto fields = std::tuple{
      field("total_overlap_trimmed_ms", &T::total_overlap_trimmed_ms),
      field("startup_overlap_trimmed_ms", &T::startup_overlap_trimmed_ms).or_default(),
      field("overlap_dropped_frames", &T::overlap_dropped_frames),
      field("startup_overlap_drops", &T::startup_overlap_drops),
  };
};
RIX_JSON_COMPILED_CODEC(project::AudioGapSummary);

template <>
struct Describe<project::VideoMeta> {
  using T = project::VideoMeta;
  static constexpr std::string_view name = "VideoMeta";
  static constexpr auto fields = std::tuple{
      field("path", &T::path).as<project::RelativePathText>(),
      field("fps", &T::fps).or_default(),
      field("start_time", &T::start_time).or_default().skip_if_absent(),
      field("device_id", &T::device_id).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::VideoMeta);

template <>
struct Describe<project::AudioMeta> {
  using T = project::AudioMeta;
  static constexpr std::string_view name = "AudioMeta";
  static constexpr auto fields = std::tuple{
      field("path", &T::path).as<project::RelativePathText>(),
      field("start_time", &T::start_time).or_default().skip_if_absent(),
      field("device_id", &T::device_id).or_default().skip_if_absent(),
      field("gap_summary", &T::gap_summary).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::AudioMeta);

template <>
struct Describe<project::DisplayNotch> {
  using T = project::DisplayNotch;
  static constexpr std::string_view name = "DisplayNotch";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("width", &T::width), field("height", &T::height)};
};
RIX_JSON_COMPILED_CODEC(project::DisplayNotch);

template <>
struct Describe<project::CursorMeta> {
  using T = project::CursorMeta;
  static constexpr std::string_view name = "CursorMeta";
  static constexpr auto fields = std::tuple{
      field("imagePath", &T::image_path).as<project::RelativePathText>(),
      field("hotspot", &T::hotspot),
      field("shape", &T::shape).or_default().as<OptionalOf<project::CursorShapeText>>(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CursorMeta);

template <>
struct Describe<project::SingleSegment> {
  using T = project::SingleSegment;
  static constexpr std::string_view name = "SingleSegment";
  static constexpr auto fields = std::tuple{
      field("display", &T::display),
      field("camera", &T::camera).or_default().skip_if_absent(),
      field("audio", &T::audio).or_default().skip_if_absent(),
      field("cursor", &T::cursor).or_default().skip_if_absent().as<OptionalOf<project::RelativePathText>>(),
  };
};
RIX_JSON_COMPILED_CODEC(project::SingleSegment);

template <>
struct Describe<project::MultipleSegment> {
  using T = project::MultipleSegment;
  static constexpr std::string_view name = "MultipleSegment";
  static constexpr auto fields = std::tuple{
      field("display", &T::display),
      field("camera", &T::camera).or_default().skip_if_absent(),
      field("mic", &T::mic).alias("audio").or_default().skip_if_absent(),
      field("system_audio", &T::system_audio).or_default().skip_if_absent(),
      field("cursor", &T::cursor).or_default().skip_if_absent().as<OptionalOf<project::RelativePathText>>(),
      field("keyboard", &T::keyboard).or_default().skip_if_absent().as<OptionalOf<project::RelativePathText>>(),
      field("display_notch", &T::display_notch).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::MultipleSegment);

template <>
struct Describe<project::Cursors> {
  static constexpr std::string_view name = "Cursors";
  static constexpr Tagging tagging = Tagging::Untagged;
};
RIX_JSON_COMPILED_CODEC(project::Cursors);

template <>
struct Describe<project::StudioStatusFailed> {
  using T = project::StudioStatusFailed;
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::tuple{field("error", &T::error)};
};
RIX_JSON_COMPILED_CODEC(project::StudioStatusFailed);

template <>
struct Describe<project::StudioRecordingStatus> {
  static constexpr std::string_view name = "StudioRecordingStatus";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "status";
  // Older recordings may hold the status's index in place of its name.
  static constexpr bool index_tag = true;
  static constexpr std::array<std::string_view, 4> names = {"InProgress", "NeedsRemux", "Failed", "Complete"};
};
RIX_JSON_COMPILED_CODEC(project::StudioRecordingStatus);

template <>
struct Describe<project::MultipleSegments> {
  using T = project::MultipleSegments;
  static constexpr std::string_view name = "MultipleSegments";
  static constexpr auto fields = std::tuple{
      field("segments", &T::segments),
      field("cursors", &T::cursors).or_default().skip_if_empty(),
      field("status", &T::status),
  };
};
RIX_JSON_COMPILED_CODEC(project::MultipleSegments);

template <>
struct Describe<project::StudioRecordingMeta> {
  static constexpr std::string_view name = "StudioRecordingMeta";
  static constexpr Tagging tagging = Tagging::Untagged;
};
RIX_JSON_COMPILED_CODEC(project::StudioRecordingMeta);

template <>
struct Describe<project::InstantInProgress> {
  using T = project::InstantInProgress;
  static constexpr std::string_view name = "InProgress";
  static constexpr auto fields = std::tuple{field("recording", &T::recording)};
};
RIX_JSON_COMPILED_CODEC(project::InstantInProgress);

template <>
struct Describe<project::InstantFailed> {
  using T = project::InstantFailed;
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::tuple{field("error", &T::error)};
};
RIX_JSON_COMPILED_CODEC(project::InstantFailed);

template <>
struct Describe<project::InstantComplete> {
  using T = project::InstantComplete;
  static constexpr std::string_view name = "Complete";
  static constexpr auto fields = std::tuple{field("fps", &T::fps), field("sample_rate", &T::sample_rate)};
};
RIX_JSON_COMPILED_CODEC(project::InstantComplete);

template <>
struct Describe<project::InstantRecordingMeta> {
  static constexpr std::string_view name = "InstantRecordingMeta";
  static constexpr Tagging tagging = Tagging::Untagged;
};
RIX_JSON_COMPILED_CODEC(project::InstantRecordingMeta);

template <>
struct Describe<project::RecordingMetaInner> {
  static constexpr std::string_view name = "RecordingMetaInner";
  static constexpr Tagging tagging = Tagging::Untagged;
};
RIX_JSON_COMPILED_CODEC(project::RecordingMetaInner);

template <>
struct Describe<project::RecordingPlatform> {
  static constexpr std::string_view name = "RecordingPlatform";
  static constexpr std::array<std::string_view, 3> names = {"MacOS", "Windows", "Linux"};
};
RIX_JSON_COMPILED_CODEC(project::RecordingPlatform);

template <>
struct Describe<project::RecordingMeta> {
  using T = project::RecordingMeta;
  static constexpr std::string_view name = "RecordingMeta";
  static constexpr auto fields = std::tuple{
      field("platform", &T::platform),
      field("project_path", &T::project_path).or_default().never_write(),
      field("pretty_name", &T::pretty_name),
      field("sharing", &T::sharing),
      flatten(&T::inner),
      field("upload", &T::upload).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::RecordingMeta);

}  // namespace rix::json
