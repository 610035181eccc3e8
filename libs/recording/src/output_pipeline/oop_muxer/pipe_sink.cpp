#include "pipe_sink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace rix::recording::output_pipeline::oop_muxer::detail {

using muxer_protocol::ProtocolError;

Result<void, ProtocolError> BoundedPipeSink::write_all(std::span<const std::uint8_t> bytes) {
  if (!fd_) return std::unexpected(ProtocolError::from_errno(EBADF));
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(ProtocolError::from_errno(errno));
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return std::unexpected(ProtocolError(ProtocolError::Io{
          ETIMEDOUT, fmt::format("rix-muxer did not read its input within {} ms",
                                 std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count())}));
    pollfd p{fd_.get(), POLLOUT, 0};
    const auto ms = std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, 60'000);
    if (::poll(&p, 1, static_cast<int>(ms)) < 0 && errno != EINTR)
      return std::unexpected(ProtocolError::from_errno(errno));
  }
  return {};
}

}  // namespace rix::recording::output_pipeline::oop_muxer::detail
