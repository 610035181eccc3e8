#pragma once
// The receiving side: frames off a byte source, checked one by one, and their
// bodies decoded into messages.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/muxer_protocol/error.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::muxer_protocol {

struct FrameHeader {
  std::uint8_t kind = 0;
  std::uint32_t length = 0;
  std::uint32_t checksum = 0;
};

// Checks a 16-byte header in this order: magic, version, kind, payload size.
// The reserved byte is not checked (it is not covered by the checksum either).
Result<FrameHeader, ProtocolError> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);

// Decodes the body of a frame of the given kind. A packet's data refers into
// `body`. Fails with InvalidEncoding when the body does not match the layout
// (short, or with bytes left over) and with Utf8 for a text field that is not
// UTF-8.
Result<MuxerMessage, ProtocolError> decode_body(Kind kind, std::span<const std::uint8_t> body);

// Reads frames one at a time. A frame's payload is read only after its header
// passed, so an oversize length is refused before anything is allocated.
class FrameReader {
 public:
  explicit FrameReader(ByteSource& source) : source_(source) {}

  // The next message, or none at a clean end of the input (no byte of a new
  // frame read). A stream that ends inside a frame is an Io error. A packet's
  // data stays valid until the next call.
  Result<std::optional<MuxerMessage>, ProtocolError> next();

  // Frames read and checked so far.
  std::uint64_t frames_read() const { return frames_; }

 private:
  // Fills `out` completely; returns how many bytes came before the end.
  Result<std::size_t, ProtocolError> read_full(std::span<std::uint8_t> out);

  ByteSource& source_;
  std::vector<std::uint8_t> payload_;
  std::uint64_t frames_ = 0;
};

}  // namespace rix::muxer_protocol
