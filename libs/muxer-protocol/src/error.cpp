#include "rix/muxer_protocol/error.h"

#include <cstring>

namespace rix::muxer_protocol {

ProtocolError ProtocolError::from_errno(int errnum) { return Io{errnum, std::strerror(errnum)}; }

std::string ProtocolError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Io>) {
          return fmt::format("io: {}", k.text);
        } else if constexpr (std::is_same_v<K, BadMagic>) {
          return fmt::format("bad magic: got {:#x}, expected {:#x}", k.got, k.expected);
        } else if constexpr (std::is_same_v<K, UnsupportedVersion>) {
          return fmt::format("unsupported protocol version {}", k.version);
        } else if constexpr (std::is_same_v<K, UnknownKind>) {
          return fmt::format("unknown frame kind {:#x}", k.kind);
        } else if constexpr (std::is_same_v<K, PayloadTooLarge>) {
          return fmt::format("payload size {} exceeds maximum {}", k.size, k.maximum);
        } else if constexpr (std::is_same_v<K, CrcMismatch>) {
          return fmt::format("crc mismatch: computed {:#x}, received {:#x}", k.computed, k.received);
        } else if constexpr (std::is_same_v<K, Utf8>) {
          if (k.error_len == 0)
            return fmt::format("utf-8 error: incomplete utf-8 byte sequence from index {}", k.valid_up_to);
          return fmt::format("utf-8 error: invalid utf-8 sequence of {} bytes from index {}", k.error_len,
                             k.valid_up_to);
        } else {
          return fmt::format("invalid encoding: {}", k.text);
        }
      },
      kind_);
}

}  // namespace rix::muxer_protocol
