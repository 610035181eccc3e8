#include "rix/media_core/segmented_input.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rix::media_core::segmented_input {

namespace fs = std::filesystem;
using relocatable_source::SeekTarget;

namespace {

IoError cancelled_error() { return IoError::make(IoKind::Interrupted, "Segmented input cancelled"); }
std::unexpected<IoError> io_fail(IoKind kind, const char* text) { return std::unexpected(IoError::make(kind, text)); }

int read_cb(void* opaque, std::uint8_t* buf, int size) {
  auto* files = static_cast<ConcatenatedFiles*>(opaque);
  if (!files || !buf || size < 1) return AVERROR(EINVAL);
  if (files->check_interrupt()) return AVERROR_EXIT;
  auto r = files->read(std::span(buf, static_cast<std::size_t>(size)));
  if (!r) {
    files->keep(std::move(r.error()));
    return AVERROR(EIO);
  }
  if (*r == 0) return AVERROR_EOF;
  return static_cast<int>(*r);
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* files = static_cast<ConcatenatedFiles*>(opaque);
  if (!files) return AVERROR(EINVAL);
  if (files->check_interrupt()) return AVERROR_EXIT;
  whence &= ~AVSEEK_FORCE;
  const auto total = static_cast<std::int64_t>(files->total_length());
  if (whence == AVSEEK_SIZE) return total;
  std::int64_t next = 0;
  if (whence == SEEK_SET) {
    if (offset < 0) return AVERROR(EINVAL);
    next = offset;
  } else if (whence == SEEK_CUR || whence == SEEK_END) {
    const auto base = whence == SEEK_CUR ? static_cast<std::int64_t>(files->position()) : total;
    if (__builtin_add_overflow(base, offset, &next) || next < 0) return AVERROR(EINVAL);
  } else {
    return AVERROR(EINVAL);
  }
  files->set_position(static_cast<std::uint64_t>(next));
  return next;
}

int interrupt_cb(void* opaque) {
  auto* files = static_cast<ConcatenatedFiles*>(opaque);
  return (!files || files->check_interrupt()) ? 1 : 0;
}

Result<std::uint64_t, IoError> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// ---- ConcatenatedFiles ----------------------------------------------------

ConcatenatedFiles::ConcatenatedFiles(std::vector<Segment> segments, std::uint64_t total)
    : segments_(std::move(segments)), total_(total) {}

ConcatenatedFiles::ConcatenatedFiles(std::vector<Segment> segments, std::uint64_t total,
                                     std::vector<relocatable_source::RelocatableReader> readers)
    : segments_(std::move(segments)), readers_(std::move(readers)), total_(total) {}

Result<void, IoError> ConcatenatedFiles::append(std::vector<Segment>& segments, std::uint64_t& total, fs::path path,
                                                std::uint64_t length) {
  if (length > kMaxTotalLength - total) return io_fail(IoKind::InvalidInput, "Segmented input is too large");
  segments.push_back({std::move(path), total, total + length});
  total += length;
  return {};
}

void ConcatenatedFiles::keep(IoError error) {
  if (!kept_) kept_ = std::move(error);
}

bool ConcatenatedFiles::check_interrupt() {
  if (!cancel_) return false;
  if (cancelled_) return true;
  if (!cancel_()) return false;
  cancelled_ = true;
  keep(cancelled_error());
  return true;
}

Result<std::size_t, IoError> ConcatenatedFiles::read(std::span<std::uint8_t> out) {
  if (out.empty() || position_ >= total_) return std::size_t{0};
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), position_,
                                   [](std::uint64_t pos, const Segment& s) { return pos < s.end; });
  if (it == segments_.end()) return io_fail(IoKind::InvalidData, "Missing segmented input range");
  const auto index = static_cast<std::size_t>(it - segments_.begin());
  return readers_ ? read_managed(index, out) : read_plain(index, out);
}

Result<std::size_t, IoError> ConcatenatedFiles::read_managed(std::size_t index, std::span<std::uint8_t> out) {
  auto& readers = *readers_;
  if (current_reader_ && *current_reader_ != index) RIX_TRY(readers[*current_reader_].close_file());
  current_reader_ = index;
  const Segment& seg = segments_[index];
  auto& reader = readers[index];
  RIX_TRY(reader.seek(SeekTarget::start(position_ - seg.start)));
  const std::size_t n = RIX_TRY(reader.read(out));
  position_ += n;
  return n;
}

Result<std::size_t, IoError> ConcatenatedFiles::read_plain(std::size_t index, std::span<std::uint8_t> out) {
  const Segment& seg = segments_[index];
  const std::uint64_t length = seg.end - seg.start;
  if (!file_ || open_segment_ != index) {
    int fd;
    do fd = ::open(seg.path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    UniqueFd opened(fd);
    if (RIX_TRY(file_size(opened.get())) != length)
      return io_fail(IoKind::InvalidData, "Segmented input length changed");
    file_ = std::move(opened);
    open_segment_ = index;
    file_offset_ = 0;
  }
  const std::uint64_t want_offset = position_ - seg.start;
  if (file_offset_ != want_offset) {
    if (::lseek(file_.get(), static_cast<off_t>(want_offset), SEEK_SET) < 0)
      return std::unexpected(IoError::last_os_error());
    file_offset_ = want_offset;
  }
  const std::uint64_t want = std::min<std::uint64_t>({out.size(), seg.end - position_, 2147483647u});
  ssize_t n;
  do n = ::read(file_.get(), out.data(), static_cast<std::size_t>(want));
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(IoError::last_os_error());
  if (n == 0) return io_fail(IoKind::UnexpectedEof, "Segmented input was truncated");
  position_ += static_cast<std::uint64_t>(n);
  file_offset_ += static_cast<std::uint64_t>(n);
  if (position_ == seg.end && RIX_TRY(file_size(file_.get())) != length)
    return io_fail(IoKind::InvalidData, "Segmented input length changed");
  return static_cast<std::size_t>(n);
}

// ---- SegmentedInput -------------------------------------------------------

std::string OpenError::display() const {
  return std::visit([](const auto& e) { return e.display(); }, error);
}

Result<SegmentedInput, OpenError> SegmentedInput::open_files(const std::optional<fs::path>& first,
                                                             const std::vector<fs::path>& segments) {
  std::vector<Segment> list;
  std::uint64_t total = 0;
  auto add = [&](const fs::path& p) -> Result<void, OpenError> {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(OpenError{IoError::last_os_error()});
    if (!S_ISREG(st.st_mode))
      return std::unexpected(
          OpenError{IoError::make(IoKind::InvalidInput, "Segmented input must contain regular files")});
    if (auto r = ConcatenatedFiles::append(list, total, p, static_cast<std::uint64_t>(st.st_size)); !r)
      return std::unexpected(OpenError{r.error()});
    return {};
  };
  if (first) RIX_TRY(add(*first));
  for (const auto& s : segments) RIX_TRY(add(s));
  return open_reader(ConcatenatedFiles(std::move(list), total));
}

Result<SegmentedInput, OpenError> SegmentedInput::open_managed(const relocatable_source::RelocatableSource& source,
                                                               const std::vector<fs::path>& fragments,
                                                               CancelCheck cancel) {
  ConcatenatedFiles probe({}, 0);
  probe.set_cancel_check(cancel);
  std::vector<Segment> list;
  std::vector<relocatable_source::RelocatableReader> readers;
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < fragments.size(); at += kManagedGroup) {
    if (probe.check_interrupt()) return std::unexpected(OpenError{cancelled_error()});
    const std::vector<fs::path> group(
        fragments.begin() + static_cast<std::ptrdiff_t>(at),
        fragments.begin() + static_cast<std::ptrdiff_t>(std::min(at + kManagedGroup, fragments.size())));
    auto opened = source.readers(group);
    if (!opened) return std::unexpected(OpenError{opened.error()});
    if (probe.check_interrupt()) return std::unexpected(OpenError{cancelled_error()});
    for (auto& r : *opened) {
      if (auto a = ConcatenatedFiles::append(list, total, r.relative_path(), r.len()); !a)
        return std::unexpected(OpenError{a.error()});
      readers.push_back(std::move(r));
    }
  }
  ConcatenatedFiles files(std::move(list), total, std::move(readers));
  files.set_cancel_check(std::move(cancel));
  return open_reader(std::move(files));
}

Result<SegmentedInput, OpenError> SegmentedInput::open_reader(ConcatenatedFiles files) {
  SegmentedInput in;
  in.files_ = std::make_unique<ConcatenatedFiles>(std::move(files));
  ConcatenatedFiles* state = in.files_.get();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer) in.io_ = avio_alloc_context(buffer, kIoBufferSize, 0, state, read_cb, nullptr, seek_cb);
  if (!in.io_) {
    av_free(buffer);
    return std::unexpected(OpenError{IoError::make(IoKind::OutOfMemory, "")});
  }
  if (state->has_cancel_check() && state->check_interrupt())
    return std::unexpected(OpenError{state->take_error().value_or(cancelled_error())});
  in.ctx_ = avformat_alloc_context();
  if (!in.ctx_) return std::unexpected(OpenError{IoError::make(IoKind::OutOfMemory, "")});
  in.ctx_->pb = in.io_;
  in.ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (state->has_cancel_check()) in.ctx_->interrupt_callback = AVIOInterruptCB{interrupt_cb, state};
  int r = avformat_open_input(&in.ctx_, nullptr, nullptr, nullptr);  // frees ctx_ on failure
  if (state->check_interrupt()) return std::unexpected(OpenError{state->take_error().value_or(cancelled_error())});
  if (r < 0) {
    if (auto kept = state->take_error()) return std::unexpected(OpenError{std::move(*kept)});
    return std::unexpected(OpenError{FfmpegError{r}});
  }
  r = avformat_find_stream_info(in.ctx_, nullptr);
  if (state->check_interrupt()) return std::unexpected(OpenError{state->take_error().value_or(cancelled_error())});
  if (auto kept = state->take_error()) return std::unexpected(OpenError{std::move(*kept)});
  if (r < 0) return std::unexpected(OpenError{FfmpegError{r}});
  return in;
}

SegmentedInput::SegmentedInput(SegmentedInput&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)), io_(std::exchange(o.io_, nullptr)), files_(std::move(o.files_)) {}

SegmentedInput& SegmentedInput::operator=(SegmentedInput&& o) noexcept {
  if (this != &o) {
    release();
    ctx_ = std::exchange(o.ctx_, nullptr);
    io_ = std::exchange(o.io_, nullptr);
    files_ = std::move(o.files_);
  }
  return *this;
}

SegmentedInput::~SegmentedInput() { release(); }

void SegmentedInput::release() {
  if (ctx_) avformat_close_input(&ctx_);  // leaves our custom I/O context alone
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  files_.reset();
}

template <typename F>
FfmpegStatus SegmentedInput::guarded(F&& op) {
  ConcatenatedFiles& f = *files_;
  auto check = [&]() -> FfmpegStatus {
    if (f.check_interrupt()) return std::unexpected(FfmpegError{AVERROR_EXIT});
    if (f.has_error()) return std::unexpected(FfmpegError{AVERROR(EIO)});
    return {};
  };
  RIX_TRY(check());
  const int r = op();
  RIX_TRY(check());
  if (r < 0) return std::unexpected(FfmpegError{r});
  return {};
}

FfmpegStatus SegmentedInput::read_packet(AVPacket& packet) {
  return guarded([&] { return av_read_frame(ctx_, &packet); });
}

FfmpegStatus SegmentedInput::seek(std::int64_t timestamp) {
  return guarded(
      [&] { return avformat_seek_file(ctx_, -1, std::numeric_limits<std::int64_t>::min(), timestamp, timestamp, 0); });
}

std::optional<IoError> SegmentedInput::take_error() { return files_ ? files_->take_error() : std::nullopt; }

}  // namespace rix::media_core::segmented_input
