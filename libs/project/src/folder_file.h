#pragma once
// Reading and replacing the files of a recording or project folder, one way
// for all of them. Reading opens regular files only and loads at most
// kReadLimit bytes, so a FIFO or a device in a file's place cannot block or
// exhaust the reader. Replacing writes a temporary file beside the target,
// flushes it and renames it over the target, so a reader sees the old file or
// the new one, never a part.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace rix::project::folder_file {

// Far above any real project or event file.
inline constexpr std::size_t kReadLimit = std::size_t{256} << 20;

struct FileError {
  enum class Fault {
    System,      // a failed system call
    NotRegular,  // a folder (EISDIR), FIFO, device or link where a file should be
    TooLarge,    // more than the read limit
    ReadOnly,    // a target without write permission, when refused
    BadPath,     // a path holding a NUL byte
  };

  Fault fault = Fault::System;
  // The step that failed, as the start of a message: "cannot open" (a missing
  // file, one that is not regular or over the limit), "cannot read" (a folder,
  // a failed read), or a step of a
  // replacement ("cannot create", "cannot write", "cannot flush", "cannot
  // replace", ...).
  std::string_view step;
  int os_error = 0;            // the errno of a system failure, else 0
  std::string text;            // the system's text, or "not a regular file", ...
  std::filesystem::path path;  // the file the step was about
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// The whole content of a regular file (links are followed). A path holding a
// NUL byte is refused before the system sees a shortened copy of it.
FileResult<std::string> read_regular(const std::filesystem::path& path, std::size_t limit = kReadLimit);

struct ReplaceOptions {
  mode_t new_file_mode = 0666;    // for a file that did not exist (the umask applies)
  bool refuse_read_only = false;  // a target without any write permission is kept
};

// Replaces `target` with `bytes`. The target, when it exists, must be a
// regular file (a link is not written through) and keeps its mode. The
// temporary file is ".<stem>-<uuid><extension>.tmp" in the target's folder;
// whatever fails, it is removed and the target is left as it was.
FileResult<void> replace(const std::filesystem::path& target, std::string_view bytes,
                         const ReplaceOptions& options = {});

}  // namespace rix::project::folder_file
