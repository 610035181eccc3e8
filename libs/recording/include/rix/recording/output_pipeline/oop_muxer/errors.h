#pragma once
// The errors of the muxer child's client: starting and feeding a child
// (MuxerSubprocessError) and finishing it (MuxerSubprocessFinishError). Their
// display texts are the ones logs and health events carry.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "rix/base/error.h"

namespace rix::recording::output_pipeline::oop_muxer {

class MuxerSubprocessError {
 public:
  struct Spawn {
    Error error;
  };
  struct ExitDuringInit {
    std::string message;
  };
  struct Write {
    Error error;
  };
  struct Crashed {
    std::string message;
  };
  struct RespawnExhausted {
    std::uint32_t attempts = 0;
  };
  struct DiskFull {
    std::string message;
  };
  using Kind = std::variant<Spawn, ExitDuringInit, Write, Crashed, RespawnExhausted, DiskFull>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  MuxerSubprocessError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // Shorthands for the variants that carry a plain text.
  static MuxerSubprocessError spawn(std::string text) { return Spawn{Error(std::move(text))}; }
  static MuxerSubprocessError write(std::string text) { return Write{Error(std::move(text))}; }

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  template <typename K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  // "spawn: ...", "subprocess exited during init: ...", "write: ...",
  // "subprocess crashed: ...", "respawn exhausted after N attempts",
  // "disk full: ...".
  std::string display() const;
  // As a plain error with the same text (a full disk as StorageFull, a
  // spent budget as Busy), for callers that want one.
  Error to_error() const;

 private:
  Kind kind_;
};

class MuxerSubprocessFinishError {
 public:
  // The child was reaped, but what it wrote cannot be used: Crashed or
  // DiskFull.
  struct Reaped {
    MuxerSubprocessError error;
  };
  // Whether the child finished its output is not known.
  struct Unconfirmed {
    Error error;
  };
  using Kind = std::variant<Reaped, Unconfirmed>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  MuxerSubprocessFinishError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  static MuxerSubprocessFinishError unconfirmed(std::string text) { return Unconfirmed{Error(std::move(text))}; }

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }

  // "subprocess was reaped with unusable output: {}" or "subprocess exit is
  // unconfirmed: {}".
  std::string display() const;
  // As a plain error whose cause is the inner error.
  Error to_error() const;

 private:
  Kind kind_;
};

}  // namespace rix::recording::output_pipeline::oop_muxer

template <>
struct fmt::formatter<rix::recording::output_pipeline::oop_muxer::MuxerSubprocessError> : fmt::formatter<std::string> {
  auto format(const rix::recording::output_pipeline::oop_muxer::MuxerSubprocessError& e,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};

template <>
struct fmt::formatter<rix::recording::output_pipeline::oop_muxer::MuxerSubprocessFinishError>
    : fmt::formatter<std::string> {
  auto format(const rix::recording::output_pipeline::oop_muxer::MuxerSubprocessFinishError& e,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
