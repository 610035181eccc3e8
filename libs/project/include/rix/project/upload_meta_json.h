#pragma once
// How the sharing and upload records of "recording-meta.json" are spelled.

#include "rix/json/json.h"
#include "rix/project/upload_meta.h"

namespace rix::json {

template <>
struct Describe<project::SharingMeta> {
  using T = project::SharingMeta;
  static constexpr std::string_view name = "SharingMeta";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("link", &T::link),
      field("content_hash", &T::content_hash).or_default().skip_if_absent(),
      field("e2ee_key", &T::e2ee_key).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::SharingMeta);

template <>
struct Describe<project::S3UploadMeta> {
  using T = project::S3UploadMeta;
  static constexpr std::string_view name = "S3UploadMeta";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
RIX_JSON_COMPILED_CODEC(project::S3UploadMeta);

template <>
struct Describe<project::VideoUploadInfo> {
  using T = project::VideoUploadInfo;
  static constexpr std::string_view name = "VideoUploadInfo";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("link", &T::link), field("config", &T::config)};
};
RIX_JSON_COMPILED_CODEC(project::VideoUploadInfo);

template <>
struct Describe<project::UploadMultipart> {
  using T = project::UploadMultipart;
  static constexpr std::string_view name = "MultipartUpload";
  static constexpr auto fields = std::tuple{
      field("video_id", &T::video_id),
      field("file_path", &T::file_path),
      field("pre_created_video", &T::pre_created_video),
      field("recording_dir", &T::recording_dir),
  };
};
RIX_JSON_COMPILED_CODEC(project::UploadMultipart);

template <>
struct Describe<project::UploadSinglePart> {
  using T = project::UploadSinglePart;
  static constexpr std::string_view name = "SinglePartUpload";
  static constexpr auto fields = std::tuple{
      field("video_id", &T::video_id),
      field("recording_dir", &T::recording_dir),
      field("file_path", &T::file_path),
      field("screenshot_path", &T::screenshot_path),
  };
};
RIX_JSON_COMPILED_CODEC(project::UploadSinglePart);

template <>
struct Describe<project::UploadSegment> {
  using T = project::UploadSegment;
  static constexpr std::string_view name = "SegmentUpload";
  static constexpr auto fields = std::tuple{
      field("video_id", &T::video_id),
      field("pre_created_video", &T::pre_created_video),
      field("recording_dir", &T::recording_dir),
      field("e2ee", &T::e2ee).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::UploadSegment);

template <>
struct Describe<project::UploadFailed> {
  using T = project::UploadFailed;
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::tuple{field("error", &T::error)};
};
RIX_JSON_COMPILED_CODEC(project::UploadFailed);

template <>
struct Describe<project::UploadMeta> {
  static constexpr std::string_view name = "UploadMeta";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "state";
  static constexpr std::array<std::string_view, 5> names = {"MultipartUpload", "SinglePartUpload", "SegmentUpload",
                                                            "Failed", "Complete"};
};
RIX_JSON_COMPILED_CODEC(project::UploadMeta);

}  // namespace rix::json
