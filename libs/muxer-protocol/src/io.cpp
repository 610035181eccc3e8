#include "rix/muxer_protocol/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace rix::muxer_protocol {

Result<void, ProtocolError> FdSink::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ProtocolError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(ProtocolError(ProtocolError::Io{0, "failed to write whole buffer"}));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t, ProtocolError> FdSource::read_some(std::span<std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(ProtocolError::from_errno(errno));
  }
}

BufferedSink::BufferedSink(ByteSink& inner, std::size_t capacity) : inner_(inner), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Result<void, ProtocolError> BufferedSink::write_all(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) RIX_TRY(flush());
  if (bytes.size() >= capacity_) return inner_.write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void, ProtocolError> BufferedSink::flush() {
  if (buffer_.empty()) return inner_.flush();
  auto written = inner_.write_all(buffer_);
  // What the inner sink took is gone either way; keeping it would send it twice.
  buffer_.clear();
  if (!written) return written;
  return inner_.flush();
}

Result<void, ProtocolError> VectorSink::write_all(std::span<const std::uint8_t> in) {
  bytes.insert(bytes.end(), in.begin(), in.end());
  return {};
}

Result<std::size_t, ProtocolError> SpanSource::read_some(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - position_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace rix::muxer_protocol
