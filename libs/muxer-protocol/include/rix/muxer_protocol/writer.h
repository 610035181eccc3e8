#pragma once
// The sending side: message bodies and frames.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/muxer_protocol/error.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::muxer_protocol {

// The body of a message laid out for its kind. A packet's body is its 32-byte
// fixed part followed by its data (write_message sends a packet without
// building it). Never fails; the payload limit is checked when framing.
std::vector<std::uint8_t> encode_body(const MuxerMessage& message);

// The 32-byte fixed part of a packet body (stream index, flags, two zero
// bytes, pts, dts, duration, data length).
std::array<std::uint8_t, kPacketFixedSize> packet_fixed_part(const Packet& packet);

// CRC-32 over the kind byte, the four little-endian length bytes and the
// pieces, in that order.
std::uint32_t frame_checksum(std::uint8_t kind, std::uint32_t length,
                             std::span<const std::span<const std::uint8_t>> pieces);

// Writes one frame whose payload is the pieces in order. Checks the total size
// first (nothing is written when it is too large), then writes the header and
// the pieces. Does not flush.
Result<void, ProtocolError> write_frame(ByteSink& sink, std::uint8_t kind,
                                        std::span<const std::span<const std::uint8_t>> pieces);

// Frames one message. A packet goes out as two pieces, its fixed part and its
// data, so the packet bytes are never copied into an intermediate buffer.
Result<void, ProtocolError> write_message(ByteSink& sink, const MuxerMessage& message);

}  // namespace rix::muxer_protocol
