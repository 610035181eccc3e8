#include "rix/enc_ffmpeg/mux/fragmented_mp4.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <optional>

#include "rix/media_core/box_reader.h"
#include "rix/base/fd.h"
#include "rix/base/saturate.h"

namespace rix::enc_ffmpeg::mux::fragmented_mp4 {

namespace {

struct BoxHeader {
  std::uint64_t size = 0;  // 0: runs to the end of the file
  std::uint64_t header = 8;
  std::array<std::uint8_t, 4> type{};
};

// The header at `offset`, or nullopt when the 64-bit size does not fit in
// the bytes left.
Result<std::optional<BoxHeader>, IoError> read_header(int fd, std::uint64_t offset, std::uint64_t remaining) {
  std::array<std::uint8_t, 8> head{};
  RIX_TRY(media_core::boxes::read_exact_at(fd, offset, head));
  BoxHeader h;
  h.size = media_core::boxes::be32(head.data());
  std::memcpy(h.type.data(), head.data() + 4, 4);
  if (h.size == 1) {
    if (remaining < 16) return std::optional<BoxHeader>();
    std::array<std::uint8_t, 8> large{};
    RIX_TRY(media_core::boxes::read_exact_at(fd, offset + 8, large));
    h.size = media_core::boxes::be64(large.data());
    h.header = 16;
  }
  return std::optional<BoxHeader>(h);
}

}  // namespace

Result<bool, IoError> tail_is_complete(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length < 8) return false;

  std::uint64_t pos = 0;
  std::array<std::uint8_t, 4> previous{};
  bool first = true;
  for (;;) {
    const std::uint64_t remaining = length - pos;
    if (remaining < 8) return false;
    const auto h = RIX_TRY(read_header(fd.get(), pos, remaining));
    if (!h || h->size == 0 || h->size < h->header) return false;
    const std::uint64_t end = saturating_add<std::uint64_t>(pos, h->size);
    if (end > length) return false;
    if (end == length) {
      // a single box is never a complete fragmented file
      if (first) return false;
      return media_core::boxes::type_is(h->type.data(), "mdat") && media_core::boxes::type_is(previous.data(), "moof");
    }
    previous = h->type;
    first = false;
    pos = end;
  }
}

}  // namespace rix::enc_ffmpeg::mux::fragmented_mp4
