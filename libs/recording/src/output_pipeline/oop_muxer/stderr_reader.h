#pragma once
// The reader of the child's standard error ("rix-muxer-stderr" thread): every
// line is logged under "rix_muxer_stderr", kept in the shared tail (the last
// 128) and in the reader's own list (at most 512). Bytes that are not UTF-8
// are replaced, never a reason to stop: a reader that stopped would leave
// the pipe full and block the child on its next log line.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rix/base/fd.h"
#include "rix/base/mutex.h"

namespace rix::recording::output_pipeline::oop_muxer::detail {

inline constexpr std::size_t kStderrTailLines = 128;
inline constexpr std::size_t kReaderListLimit = 512;
inline constexpr std::size_t kReaderListTrim = 128;
inline constexpr std::size_t kReadBufferSize = 8192;
// A line longer than this keeps only its start (the rest is still read).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

using StderrTail = rix::Mutex<std::deque<std::string>>;

// Reads `fd` to its end (or a read error), then closes it; returns the
// reader's own list.
std::vector<std::string> read_stderr(UniqueFd fd, const std::shared_ptr<StderrTail>& tail);

}  // namespace rix::recording::output_pipeline::oop_muxer::detail
