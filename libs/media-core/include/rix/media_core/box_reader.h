#pragma once
// Reading ISO base media file format box headers by position, shared by the
// segment validation and the fragment tail check.

#include <cstdint>
#include <cstring>
#include <span>

#include "rix/base/error.h"
#include "rix/media_core/io_error.h"

namespace rix::media_core::boxes {

inline constexpr const char* kFillError = "failed to fill whole buffer";

// Reads exactly out.size() bytes at `offset`; an early end of the file is the
// unexpected-end error "failed to fill whole buffer"; interrupted reads are
// repeated.
Result<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

inline bool type_is(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

}  // namespace rix::media_core::boxes
