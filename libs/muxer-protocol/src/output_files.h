#pragma once
// The files the DASH muxer opens, written through our own descriptors so that
// a failed write (a full disk above all) is seen even where FFmpeg's muxer
// drops the error, and so that a file whose writes failed is removed before
// the muxer renames it into place as if it were complete.

#include <atomic>

struct AVFormatContext;

namespace rix::muxer_protocol::detail {

struct OutputFiles {
  // The first error number of any write, seek or close; 0 while none.
  std::atomic<int> first_errno{0};
  void note(int err) {
    int expected = 0;
    first_errno.compare_exchange_strong(expected, err);
  }
};

// Installs the open and close callbacks on an output context; `files` must
// outlive the context.
void install_output_files(AVFormatContext* ctx, OutputFiles* files);

}  // namespace rix::muxer_protocol::detail
