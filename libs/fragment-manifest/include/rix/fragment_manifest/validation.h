#pragma once
// The test that a fragmented-MP4 media segment is finished: its top-level
// boxes hold a movie fragment with media and exactly one segment index whose
// referenced bytes all lie inside the file. Only box headers and the index
// are read, never the media.

#include <cstdint>
#include <filesystem>

#include "rix/base/error.h"
#include "rix/media_core/io_error.h"
#include "rix/timestamp/duration.h"

namespace rix::fragment_manifest {

using media_core::IoError;
using media_core::IoKind;

struct SegmentMediaInfo {
  std::uint64_t file_size = 0;   // from the file's metadata when opened
  timestamp::Duration duration;  // subsegment durations / timescale
  friend bool operator==(const SegmentMediaInfo&, const SegmentMediaInfo&) = default;
};

// The file's size and media duration, or an error: operating-system errors
// as they are (a missing file has the kind NotFound), otherwise an
// invalid-data error naming the first defect met, or the unexpected-end
// error "failed to fill whole buffer" when a field runs past the file or box.
// A file still being written fails and can be tried again later.
Result<SegmentMediaInfo, IoError> validate_segment_media(const std::filesystem::path& path);

}  // namespace rix::fragment_manifest
