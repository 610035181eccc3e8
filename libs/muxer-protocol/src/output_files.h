#pragma once
// The files the DASH muxer opens, written through our own descriptors so that
// a failed write (a full disk above all) is seen even where FFmpeg's muxer
// drops the error, and so that a file whose writes failed is removed before
// the muxer renames it into place as if it were complete.
//
// Nothing appears under a final name before it is complete: the muxer already
// writes segments and the manifest as "<name>.tmp" and renames them itself;
// every other file it opens (the init segment, which it opens with the header
// and fills only with the first segment) is written here as "<name>.tmp" and
// renamed when it is closed with data and without error. A child killed at
// any moment leaves only ".tmp" files besides complete ones.

#include <atomic>
#include <string>

#include "rix/base/fd.h"

struct AVFormatContext;

namespace rix::muxer_protocol::detail {

struct OutputFiles {
  // The first error number of any write, seek or close; 0 while none.
  std::atomic<int> first_errno{0};
  // Set when the output is given up unwritten: every file closed from then on
  // is removed rather than put in place.
  std::atomic<bool> discard{false};
  // The output folder, opened without following a link; every file is
  // opened in it by name (openat, O_NOFOLLOW), never through a link.
  UniqueFd folder;
  std::string folder_path;
  void note(int err) {
    int expected = 0;
    first_errno.compare_exchange_strong(expected, err);
  }
};

// Creates the output folder (each missing component 0700: a recording is
// private) and opens it into `files`; fails with an error number, ELOOP when
// the folder is a symbolic link.
int open_output_folder(const std::string& path, OutputFiles& files);

// Installs the open and close callbacks on an output context; `files` must
// outlive the context.
void install_output_files(AVFormatContext* ctx, OutputFiles* files);

}  // namespace rix::muxer_protocol::detail
