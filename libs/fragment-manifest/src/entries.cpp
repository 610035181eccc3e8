#include "rix/fragment_manifest/entries.h"

#include "rix/base/relative_path.h"
#include "rix/base/utf8.h"

namespace rix::fragment_manifest {

ManifestSegment ManifestSegment::from_finished(const FinishedSegment& finished) {
  ManifestSegment entry;
  entry.path = utf8::lossy(last_name(finished.path.native()));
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
