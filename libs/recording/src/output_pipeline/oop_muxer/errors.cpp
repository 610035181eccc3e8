#include "rix/recording/output_pipeline/oop_muxer/errors.h"

namespace rix::recording::output_pipeline::oop_muxer {

std::string MuxerSubprocessError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Spawn>) {
          return "spawn: " + k.error.display();
        } else if constexpr (std::is_same_v<K, ExitDuringInit>) {
          return fmt::format("subprocess exited during init: {}", k.message);
        } else if constexpr (std::is_same_v<K, Write>) {
          return "write: " + k.error.display();
        } else if constexpr (std::is_same_v<K, Crashed>) {
          return fmt::format("subprocess crashed: {}", k.message);
        } else if constexpr (std::is_same_v<K, RespawnExhausted>) {
          return fmt::format("respawn exhausted after {} attempts", k.attempts);
        } else {
          return fmt::format("disk full: {}", k.message);
        }
      },
      kind_);
}

Error MuxerSubprocessError::to_error() const {
  ErrorKind kind = ErrorKind::Other;
  if (is<DiskFull>()) kind = ErrorKind::StorageFull;
  if (is<RespawnExhausted>()) kind = ErrorKind::Busy;
  if (const auto* s = as<Spawn>()) return Error("spawn", s->error);
  if (const auto* w = as<Write>()) return Error("write", w->error);
  return Error(display(), kind);
}

std::string MuxerSubprocessFinishError::display() const {
  if (const auto* r = as<Reaped>()) return fmt::format("subprocess was reaped with unusable output: {}", r->error);
  return "subprocess exit is unconfirmed: " + std::get<Unconfirmed>(kind_).error.display();
}

Error MuxerSubprocessFinishError::to_error() const {
  if (const auto* r = as<Reaped>()) return Error("subprocess was reaped with unusable output", r->error.to_error());
  return Error("subprocess exit is unconfirmed", std::get<Unconfirmed>(kind_).error);
}

}  // namespace rix::recording::output_pipeline::oop_muxer
