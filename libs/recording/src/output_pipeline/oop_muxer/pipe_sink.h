#pragma once
// The writing end of the child's input as a byte sink whose every write is
// bounded: a child that stops reading makes the write fail after the limit
// (ETIMEDOUT) instead of holding the encoder thread for ever. A child that
// has gone makes it fail with EPIPE.

#include <chrono>

#include "rix/base/fd.h"
#include "rix/muxer_protocol/io.h"

namespace rix::recording::output_pipeline::oop_muxer::detail {

class BoundedPipeSink final : public muxer_protocol::ByteSink {
 public:
  // `fd` is non-blocking.
  BoundedPipeSink(UniqueFd fd, std::chrono::steady_clock::duration limit) : fd_(std::move(fd)), limit_(limit) {}
  Result<void, muxer_protocol::ProtocolError> write_all(std::span<const std::uint8_t> bytes) override;
  // Closes the pipe: the child reads the end of its input.
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace rix::recording::output_pipeline::oop_muxer::detail
