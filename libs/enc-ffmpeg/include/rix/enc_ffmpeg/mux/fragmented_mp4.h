#pragma once
// Whether a fragmented MP4 file ends with a complete fragment, judged from
// its box structure alone; recovery and upload accept or refuse fragment
// files with it.

#include <filesystem>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/ffmpeg.h"

namespace rix::enc_ffmpeg::mux::fragmented_mp4 {

// True when the boxes exactly fill the file, there are at least two, and
// the last two are "moof" then "mdat". Malformed or truncated structures
// answer false; only file-system failures are errors.
Result<bool, IoError> tail_is_complete(const std::filesystem::path& path);

}  // namespace rix::enc_ffmpeg::mux::fragmented_mp4
