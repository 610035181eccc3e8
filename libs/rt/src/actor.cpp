#include "rix/rt/actor.h"

namespace rix::rt {
namespace {
constexpr std::string_view kTarget = "rix_rt::actor";
}

const char* ActorError::display() const {
  switch (kind_) {
    case Kind::NotRunning: return "actor not running";
    case Kind::Stopped: return "actor stopped";
    case Kind::MailboxFull: return "mailbox full";
    case Kind::Timeout: return "timeout";
  }
  return "actor error";
}

const char* stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::Normal: return "normal";
    case StopReason::Killed: return "killed";
    case StopReason::Panicked: return "panicked";
  }
  return "unknown";
}

namespace detail {

std::uint64_t next_actor_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void log_actor_started(std::uint64_t id, const std::string& name) {
  rix::log::trace(kTarget, "actor started", {{"id", id}, {"name", name}});
}

void log_actor_stopped(std::uint64_t id, const std::string& name, StopReason reason) {
  rix::log::emit(reason == StopReason::Panicked ? rix::log::Level::Error : rix::log::Level::Trace, kTarget,
                 "actor stopped", {{"id", id}, {"name", name}, {"reason", stop_reason_name(reason)}});
}

}  // namespace detail
}  // namespace rix::rt
