#pragma once
// Byte sinks and sources the protocol writes to and reads from: a file
// descriptor (the child's standard input, the parent's pipe), a buffered sink
// in front of one, and memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/muxer_protocol/error.h"

namespace rix::muxer_protocol {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails with an Io error; bytes written before a
  // failure stay written.
  virtual Result<void, ProtocolError> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void, ProtocolError> flush() { return {}; }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to bytes.size() bytes; 0 means the end of the input.
  virtual Result<std::size_t, ProtocolError> read_some(std::span<std::uint8_t> bytes) = 0;
};

// Writes to a descriptor it does not own, repeating interrupted and partial
// writes.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void, ProtocolError> write_all(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Reads from a descriptor it does not own, repeating interrupted reads.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t, ProtocolError> read_some(std::span<std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Collects bytes in front of another sink and hands them on when `capacity`
// would be exceeded or on flush. A write at least as large as the capacity
// goes straight through after the buffered bytes. Dropping it does not
// flush: callers flush where the protocol says so.
class BufferedSink final : public ByteSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024 * 1024;
  explicit BufferedSink(ByteSink& inner, std::size_t capacity = kDefaultCapacity);
  Result<void, ProtocolError> write_all(std::span<const std::uint8_t> bytes) override;
  Result<void, ProtocolError> flush() override;
  std::size_t buffered() const { return buffer_.size(); }

 private:
  ByteSink& inner_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

class VectorSink final : public ByteSink {
 public:
  Result<void, ProtocolError> write_all(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> bytes;
};

// Reads from memory it does not own.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t, ProtocolError> read_some(std::span<std::uint8_t> bytes) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace rix::muxer_protocol
