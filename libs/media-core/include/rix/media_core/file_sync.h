#pragma once
// Forcing a written media file to stable storage.

#include <filesystem>

#include "rix/base/error.h"
#include "rix/media_core/io_error.h"

namespace rix::media_core::file_sync {

// Opens the file read-only, flushes its data to the storage device (fsync,
// repeated while interrupted) and closes it; the error of the open or of the
// flush otherwise.
Result<void, IoError> sync_media_file(const std::filesystem::path& path);

}  // namespace rix::media_core::file_sync
