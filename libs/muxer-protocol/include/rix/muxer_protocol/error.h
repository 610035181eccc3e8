#pragma once
// The error of the muxer wire protocol: one kind per way a frame can be
// refused or a stream can fail, each with its display text.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace rix::muxer_protocol {

class ProtocolError {
 public:
  // The underlying stream failed. `errnum` is the operating system's error
  // number (0 when the failure is not one, such as a stream that ended inside
  // a frame); `text` is its description.
  struct Io {
    int errnum = 0;
    std::string text;
  };
  struct BadMagic {
    std::uint32_t got = 0;
    std::uint32_t expected = 0;
  };
  struct UnsupportedVersion {
    std::uint16_t version = 0;
  };
  struct UnknownKind {
    std::uint8_t kind = 0;
  };
  struct PayloadTooLarge {
    std::uint32_t size = 0;
    std::uint32_t maximum = 0;
  };
  struct CrcMismatch {
    std::uint32_t computed = 0;
    std::uint32_t received = 0;
  };
  // A text field that is not UTF-8: the field's bytes, where the fault starts
  // and how long the bad sequence is (0 when it is cut off by the field's end).
  struct Utf8 {
    std::string bytes;
    std::size_t valid_up_to = 0;
    std::size_t error_len = 0;
  };
  struct InvalidEncoding {
    std::string text;
  };

  using Kind =
      std::variant<Io, BadMagic, UnsupportedVersion, UnknownKind, PayloadTooLarge, CrcMismatch, Utf8, InvalidEncoding>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  ProtocolError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // An Io error from an error number, with the system's description.
  static ProtocolError from_errno(int errnum);

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  template <typename K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  std::string display() const;

 private:
  Kind kind_;
};

}  // namespace rix::muxer_protocol

template <>
struct fmt::formatter<rix::muxer_protocol::ProtocolError> : fmt::formatter<std::string> {
  auto format(const rix::muxer_protocol::ProtocolError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
