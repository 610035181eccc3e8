#include "rix/fragment_manifest/validation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "rix/media_core/box_reader.h"
#include "rix/base/fd.h"

namespace rix::fragment_manifest {

namespace {

using media_core::boxes::be32;
using media_core::boxes::be64;
using media_core::boxes::read_exact_at;
using media_core::boxes::type_is;

std::unexpected<IoError> invalid(const char* message) {
  return std::unexpected(IoError::make(IoKind::InvalidData, message));
}
std::unexpected<IoError> short_read() {
  return std::unexpected(IoError::make(IoKind::UnexpectedEof, media_core::boxes::kFillError));
}

// Reads of one box's payload; nothing beyond it is ever read.
class PayloadReader {
 public:
  PayloadReader(int fd, std::uint64_t start, std::uint64_t length) : fd_(fd), start_(start), length_(length) {}

  Result<void, IoError> read(std::span<std::uint8_t> out) {
    if (out.size() > length_ - pos_) return short_read();
    RIX_TRY(read_exact_at(fd_, start_ + pos_, out));
    pos_ += out.size();
    return {};
  }
  Result<std::uint32_t, IoError> u32() {
    std::array<std::uint8_t, 4> b{};
    RIX_TRY(read(b));
    return be32(b.data());
  }
  Result<std::uint64_t, IoError> u64() {
    std::array<std::uint8_t, 8> b{};
    RIX_TRY(read(b));
    return be64(b.data());
  }
  std::uint64_t remaining() const { return length_ - pos_; }

 private:
  int fd_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
};

// Reads a "sidx" payload; gives the media duration it states after checking
// that the bytes it references follow within the file (`after` bytes).
Result<timestamp::Duration, IoError> read_segment_index(PayloadReader& r, std::uint64_t after) {
  const std::uint32_t version_flags = RIX_TRY(r.u32());
  RIX_TRY(r.u32());  // reference_ID
  const std::uint32_t timescale = RIX_TRY(r.u32());
  if (timescale == 0) return invalid("Segment index timescale is zero");
  const std::uint32_t version = version_flags >> 24;
  std::uint64_t first_offset = 0;
  if (version == 1) {
    RIX_TRY(r.u64());  // earliest_presentation_time
    first_offset = RIX_TRY(r.u64());
  } else if (version == 0) {
    RIX_TRY(r.u32());
    first_offset = RIX_TRY(r.u32());
  } else {
    return invalid("Unsupported segment index version");
  }
  const std::uint32_t reserved_count = RIX_TRY(r.u32());
  const std::uint32_t reference_count = reserved_count & 0xFFFF;
  if (reference_count == 0) return invalid("Segment index duration is zero");

  // The references are read in one go, as far as the payload holds them; a
  // reference cut short reports its defects in field order, then the end.
  std::vector<std::uint8_t> refs(
      static_cast<std::size_t>(std::min<std::uint64_t>(r.remaining(), 12ULL * reference_count)));
  RIX_TRY(r.read(refs));
  std::uint64_t end = first_offset;
  std::uint64_t total = 0;
  for (std::size_t i = 0, at = 0; i < reference_count; ++i, at += 12) {
    if (at + 4 > refs.size()) return short_read();
    const std::uint32_t word = be32(refs.data() + at);
    if ((word >> 31) != 0) return invalid("Nested segment index is unsupported");
    if (__builtin_add_overflow(end, std::uint64_t{word & 0x7FFFFFFFU}, &end))
      return invalid("Segment index size overflow");
    if (at + 12 > refs.size()) return short_read();
    total += be32(refs.data() + at + 4);
  }
  if (total == 0) return invalid("Segment index duration is zero");
  const auto nanos =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(total % timescale) * 1'000'000'000U) / timescale);
  if (end > after) return invalid("Segment index references incomplete media");
  return timestamp::Duration::from_secs_nanos(total / timescale, nanos);
}

}  // namespace

Result<SegmentMediaInfo, IoError> validate_segment_media(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(IoError::make(IoKind::InvalidInput, "file name contained an unexpected NUL byte"));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length == 0) return invalid("Fragment media is missing");

  std::uint64_t offset = 0;
  bool fragment = false, media = false;
  std::optional<timestamp::Duration> duration;
  while (offset < length) {
    const std::uint64_t remaining = length - offset;
    if (remaining < 8) return invalid("Truncated fragment box header");
    std::array<std::uint8_t, 8> head{};
    RIX_TRY(read_exact_at(fd.get(), offset, head));
    std::uint64_t header = 8;
    std::uint64_t size = be32(head.data());
    if (size == 1) {
      std::array<std::uint8_t, 8> large{};
      RIX_TRY(read_exact_at(fd.get(), offset + 8, large));
      header = 16;
      size = be64(large.data());
    } else if (size == 0) {
      size = remaining;
    }
    if (size > remaining || size < header) return invalid("Invalid fragment box size");
    const std::uint8_t* type = head.data() + 4;
    if (type_is(type, "moof")) {
      fragment = true;
    } else if (type_is(type, "mdat")) {
      media = size > header;
    } else if (type_is(type, "sidx")) {
      if (duration) return invalid("Multiple segment indexes in one fragment");
      PayloadReader payload(fd.get(), offset + header, size - header);
      duration = RIX_TRY(read_segment_index(payload, length - offset - size));
    }
    offset += size;
  }
  if (!fragment || !media) return invalid("Fragment media is missing");
  if (!duration) return invalid("Fragment segment index is missing");
  return SegmentMediaInfo{length, *duration};
}

}  // namespace rix::fragment_manifest
