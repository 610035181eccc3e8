#pragma once
// A run of segment files (an init segment and media segments) read by FFmpeg
// as one input: the files are laid end to end as one virtual byte stream
// behind a custom I/O context. Lengths are checked on every read, the first
// I/O error is kept (callers report it in preference to FFmpeg's generic
// code), and an optional cancellation check is asked at every step.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/base/fd.h"
#include "rix/media_core/ffmpeg.h"
#include "rix/media_core/io_error.h"
#include "rix/media_core/relocatable_source.h"

namespace rix::media_core::segmented_input {

inline constexpr std::uint64_t kMaxTotalLength = (std::uint64_t{1} << 63) - 1;
inline constexpr std::size_t kManagedGroup = 64;
inline constexpr int kIoBufferSize = 65536;

// Answers whether the work is cancelled; asked from the demuxing thread.
using CancelCheck = std::function<bool()>;

struct Segment {
  std::filesystem::path path;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

class ConcatenatedFiles {
 public:
  // Plain-file mode over known lengths (the caller has checked them).
  ConcatenatedFiles(std::vector<Segment> segments, std::uint64_t total);
  // Managed mode: one reader per segment.
  ConcatenatedFiles(std::vector<Segment> segments, std::uint64_t total,
                    std::vector<relocatable_source::RelocatableReader> readers);
  ConcatenatedFiles(ConcatenatedFiles&&) noexcept = default;

  // Appends a segment of `length` bytes; fails when the total would pass 2^63 - 1.
  static Result<void, IoError> append(std::vector<Segment>& segments, std::uint64_t& total, std::filesystem::path path,
                                      std::uint64_t length);

  void set_cancel_check(CancelCheck check) { cancel_ = std::move(check); }
  // Cancelled? Latches the first yes and keeps "Segmented input cancelled".
  bool check_interrupt();
  bool has_cancel_check() const { return static_cast<bool>(cancel_); }

  // Up to out.size() bytes at the current position; 0 at the end.
  Result<std::size_t, IoError> read(std::span<std::uint8_t> out);
  std::uint64_t position() const { return position_; }
  void set_position(std::uint64_t p) { position_ = p; }
  std::uint64_t total_length() const { return total_; }

  // Keeps the error unless one is kept already.
  void keep(IoError error);
  bool has_error() const { return kept_.has_value(); }
  std::optional<IoError> take_error() { return std::exchange(kept_, std::nullopt); }
  const std::optional<IoError>& kept_error() const { return kept_; }

 private:
  Result<std::size_t, IoError> read_managed(std::size_t index, std::span<std::uint8_t> out);
  Result<std::size_t, IoError> read_plain(std::size_t index, std::span<std::uint8_t> out);

  std::optional<std::size_t> current_reader_;
  std::vector<Segment> segments_;
  std::optional<std::vector<relocatable_source::RelocatableReader>> readers_;
  std::uint64_t total_ = 0;
  std::uint64_t position_ = 0;
  std::size_t open_segment_ = 0;
  std::uint64_t file_offset_ = 0;
  UniqueFd file_;
  std::optional<IoError> kept_;
  CancelCheck cancel_;
  bool cancelled_ = false;
};

// An I/O error (kept by the stream, or of the set-up) or FFmpeg's.
struct OpenError {
  std::variant<IoError, FfmpegError> error;
  std::string display() const;
};

class SegmentedInput {
 public:
  static Result<SegmentedInput, OpenError> open_files(const std::optional<std::filesystem::path>& first,
                                                      const std::vector<std::filesystem::path>& segments);
  static Result<SegmentedInput, OpenError> open_managed(const relocatable_source::RelocatableSource& source,
                                                        const std::vector<std::filesystem::path>& fragments,
                                                        CancelCheck cancel);
  static Result<SegmentedInput, OpenError> open_reader(ConcatenatedFiles files);

  SegmentedInput(SegmentedInput&&) noexcept;
  SegmentedInput& operator=(SegmentedInput&&) noexcept;
  ~SegmentedInput();

  FfmpegStatus read_packet(AVPacket& packet);
  // Seeks any stream to at or before `timestamp` (microseconds).
  FfmpegStatus seek(std::int64_t timestamp);
  std::optional<IoError> take_error();
  AVFormatContext* context() const { return ctx_; }

 private:
  SegmentedInput() = default;
  void release();
  template <typename F>
  FfmpegStatus guarded(F&& op);

  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;
  std::unique_ptr<ConcatenatedFiles> files_;
};

}  // namespace rix::media_core::segmented_input
