#pragma once
// A finished media segment of a fragmented writer and its entry in the
// "segments" list of manifest.json. Every writer maps its whole list of
// finished segments, in list order, for every manifest it writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rix/timestamp/duration.h"

namespace rix::fragment_manifest {

// One published segment.
struct CompletedSegment {
  std::optional<std::uint64_t> file_size;  // bytes, from the validation
  std::filesystem::path path;              // output folder joined with the file name
  timestamp::Duration duration;
  std::uint32_t index = 0;
  friend bool operator==(const CompletedSegment&, const CompletedSegment&) = default;
};
using FinishedSegment = CompletedSegment;

// One element of "segments"; keys in field order, "file_size" left out when
// absent.
struct ManifestSegment {
  std::string path;  // file name only, never a folder
  std::uint32_t index = 0;
  double duration = 0.0;  // seconds
  bool is_complete = false;
  std::optional<std::uint64_t> file_size;

  // The entry of a finished segment: its file name (the path's last name,
  // see rix::last_name: "a/b/" and "a/b/." give "b", ".." and the root
  // nothing; invalid UTF-8 replaced by U+FFFD), number,
  // duration in seconds, is_complete true and its size as given.
  static ManifestSegment from_finished(const FinishedSegment& finished);
  friend bool operator==(const ManifestSegment&, const ManifestSegment&) = default;
};
using ManifestSegmentEntry = ManifestSegment;

// One entry per record, in order.
std::vector<ManifestSegment> to_manifest_segments(std::span<const CompletedSegment> segments);

}  // namespace rix::fragment_manifest
