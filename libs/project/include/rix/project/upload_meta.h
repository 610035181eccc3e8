#pragma once
// The recording on the sharing server: its identity and share link
// (`SharingMeta`) and the state of its upload (`UploadMeta`), both kept in
// "recording-meta.json".

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace rix::project {

struct SharingMeta {
  std::string id;
  std::string link;
  std::optional<std::string> content_hash;
  std::optional<std::string> e2ee_key;

  bool operator==(const SharingMeta&) const = default;
};

// The storage upload record of a pre-created video.
struct S3UploadMeta {
  std::string id;

  bool operator==(const S3UploadMeta&) const = default;
};

// The video record created on the server ahead of an upload.
struct VideoUploadInfo {
  std::string id;
  std::string link;
  S3UploadMeta config;

  bool operator==(const VideoUploadInfo&) const = default;
};

struct UploadMultipart {
  std::string video_id;
  std::filesystem::path file_path;
  VideoUploadInfo pre_created_video;
  std::filesystem::path recording_dir;

  bool operator==(const UploadMultipart&) const = default;
};

struct UploadSinglePart {
  std::string video_id;
  std::filesystem::path recording_dir;
  std::filesystem::path file_path;
  std::filesystem::path screenshot_path;

  bool operator==(const UploadSinglePart&) const = default;
};

struct UploadSegment {
  std::string video_id;
  VideoUploadInfo pre_created_video;
  std::filesystem::path recording_dir;
  bool e2ee = false;

  bool operator==(const UploadSegment&) const = default;
};

struct UploadFailed {
  std::string error;

  bool operator==(const UploadFailed&) const = default;
};

struct UploadComplete {
  bool operator==(const UploadComplete&) const = default;
};

// Tagged by the key `state` in the file.
using UploadMeta = std::variant<UploadMultipart, UploadSinglePart, UploadSegment, UploadFailed, UploadComplete>;

}  // namespace rix::project
