#include "rix/fragment_manifest/entries.h"

#include "rix/base/utf8.h"

namespace rix::fragment_manifest {

std::string_view last_path_component(std::string_view path) {
  // Walk back over trailing separators and "." components; a "." that starts
  // a relative path is the current folder, which has no name either.
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {};  // empty path or the root
    std::size_t start = path.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view piece = path.substr(start, end - start);
    if (piece == ".") {
      end = start;
      continue;
    }
    if (piece == "..") return {};
    return piece;
  }
  return {};
}

ManifestSegment ManifestSegment::from_finished(const FinishedSegment& finished) {
  ManifestSegment entry;
  entry.path = utf8::lossy(last_path_component(finished.path.native()));
  entry.index = finished.index;
  entry.duration = finished.duration.as_secs_f64();
  entry.is_complete = true;
  entry.file_size = finished.file_size;
  return entry;
}

std::vector<ManifestSegment> to_manifest_segments(std::span<const CompletedSegment> segments) {
  std::vector<ManifestSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back(ManifestSegment::from_finished(s));
  return out;
}

}  // namespace rix::fragment_manifest
