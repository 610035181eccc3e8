#pragma once
// Actors: one task per actor owning its state, fed by a mailbox of at most 64
// messages handled strictly in order (FIFO across all senders); while a
// handler runs, including its awaits, no other message of the actor runs.
//
// An actor type A handles a message M with a member
//   asio::awaitable<R> handle(M msg);
// ActorRef<A>::ask(m) waits for R; tell(m) only queues; try_tell(m) never
// waits (for device and realtime threads). stop() queues a graceful stop
// behind the messages already queued; kill() ends the actor at its next
// suspension without running them. The actor ends (reason normal) when every
// ActorRef is gone, too. "actor started"/"actor stopped" are logged with the
// id, name and reason; a handler that panics stops its actor (reason panicked).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/runtime.h"
#include "rix/rt/task.h"

namespace rix::rt {

class ActorError {
 public:
  enum class Kind { NotRunning, Stopped, MailboxFull, Timeout };
  explicit ActorError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "actor not running", "actor stopped", "mailbox full" or "timeout".
  const char* display() const;
  Error to_error() const { return Error(display()); }
  friend bool operator==(const ActorError&, const ActorError&) = default;

 private:
  Kind kind_;
};

enum class StopReason { Normal, Killed, Panicked };
const char* stop_reason_name(StopReason reason);  // "normal", "killed", "panicked"

inline constexpr std::size_t kMailboxCapacity = 64;

namespace detail {

std::uint64_t next_actor_id();
void log_actor_started(std::uint64_t id, const std::string& name);
void log_actor_stopped(std::uint64_t id, const std::string& name, StopReason reason);

template <typename A>
struct Envelope {
  bool stop = false;
  std::move_only_function<asio::awaitable<void>(A&)> run;
};

// What outlives the actor's task: its identity and how it ended.
struct ActorStatus {
  std::uint64_t id;
  std::string name;
  CancellationToken stopped;
  std::atomic<int> reason{-1};
  std::shared_ptr<TaskBase> task;  // set before the task starts, never changed
};

template <typename A, typename M>
using ReplyOf = typename AwaitableValue<decltype(std::declval<A&>().handle(std::declval<M>()))>::type;

template <typename R>
using Reply = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <typename A, typename M, typename R>
asio::awaitable<void> deliver_ask(A& actor, M msg, OneshotSender<Reply<R>> reply) {
  if constexpr (std::is_void_v<R>) {
    co_await actor.handle(std::move(msg));
    (void)reply.send(std::monostate{});
  } else {
    auto r = co_await actor.handle(std::move(msg));
    (void)reply.send(std::move(r));
  }
}

template <typename A, typename M>
asio::awaitable<void> deliver_tell(A& actor, M msg) {
  co_await actor.handle(std::move(msg));
}

// Reports the end of an actor whose task was killed before it ever ran (its
// frame is then destroyed unrun, parameters included).
struct StopNotice {
  std::shared_ptr<ActorStatus> status;
  bool done = false;
  explicit StopNotice(std::shared_ptr<ActorStatus> s) : status(std::move(s)) {}
  StopNotice(StopNotice&& o) noexcept : status(std::move(o.status)), done(std::exchange(o.done, true)) {}
  StopNotice& operator=(StopNotice&&) = delete;
  ~StopNotice() {
    if (done || !status) return;
    log_actor_stopped(status->id, status->name, StopReason::Killed);
    status->reason.store(static_cast<int>(StopReason::Killed));
    status->stopped.cancel();
  }
};

template <typename A>
asio::awaitable<void> actor_loop(StopNotice notice, A state, Receiver<Envelope<A>> mailbox) {
  auto status = notice.status;
  log_actor_started(status->id, status->name);
  std::optional<A> actor(std::move(state));
  StopReason reason = StopReason::Normal;
  try {
    for (;;) {
      auto envelope = co_await mailbox.recv();
      if (!envelope || envelope->stop) break;
      co_await envelope->run(*actor);
    }
  } catch (const asio::system_error& e) {
    if (e.code() == asio::error::operation_aborted && status->task && status->task->abort_requested()) {
      reason = StopReason::Killed;
    } else {
      report_panic(PanicKind::Suppressed, fmt::format("actor {}", status->name), e.what());
      reason = StopReason::Panicked;
    }
  } catch (...) {
    report_panic(PanicKind::Suppressed, fmt::format("actor {}", status->name), current_exception_message());
    reason = StopReason::Panicked;
  }
  log_actor_stopped(status->id, status->name, reason);
  status->reason.store(static_cast<int>(reason));
  actor.reset();
  { auto drop = std::move(mailbox); }  // queued asks see the actor stopped
  notice.done = true;
  status->stopped.cancel();
}

}  // namespace detail

template <typename A>
class ActorRef {
 public:
  // Starts the actor's task on the runtime and returns its first reference.
  static ActorRef spawn(const Handle& rt, A state, std::string name) {
    auto [tx, rx] = exact_channel<detail::Envelope<A>>(kMailboxCapacity);
    auto status = std::make_shared<detail::ActorStatus>();
    status->id = detail::next_actor_id();
    status->name = std::move(name);
    auto shared = std::make_shared<Shared>(Shared{std::move(tx), status});
    // The task is published before it can run: the loop reads it to tell a
    // kill (or a shutdown) from a failure.
    auto task = std::make_shared<detail::TaskState<void>>(detail::next_task_id());
    status->task = task;
    rt.spawn_as(std::move(task), detail::actor_loop<A>(detail::StopNotice(status), std::move(state), std::move(rx)));
    return ActorRef(std::move(shared));
  }

  std::uint64_t id() const { return shared_->status->id; }
  const std::string& name() const { return shared_->status->name; }
  bool is_alive() const { return !shared_->status->stopped.is_cancelled(); }
  // How the actor ended, once it has.
  std::optional<StopReason> stop_reason() const {
    const int r = shared_->status->reason.load();
    if (r < 0) return std::nullopt;
    return static_cast<StopReason>(r);
  }

  // Messages queued and not yet taken by the actor.
  std::size_t queued() const { return shared_->mailbox.queued(); }

  // Queues the message (waiting for a mailbox slot) and waits for the reply.
  // Like every wait below, it takes the mailbox at the call, so the
  // reference may be gone before the exchange runs.
  template <typename M, typename R = detail::ReplyOf<A, M>>
  asio::awaitable<std::expected<detail::Reply<R>, ActorError>> ask(M msg) const {
    auto [reply_tx, reply_rx] = oneshot<detail::Reply<R>>();
    return exchange<R>(shared_->mailbox.send(make_envelope<M, R>(std::move(msg), std::move(reply_tx))),
                       std::move(reply_rx));
  }

  // ask with a limit on the whole exchange: "timeout" when it passes.
  template <typename M, typename R = detail::ReplyOf<A, M>>
  asio::awaitable<std::expected<detail::Reply<R>, ActorError>> ask_for(
      M msg, std::chrono::steady_clock::duration limit) const {
    return within<R>(ask<M, R>(std::move(msg)), limit);
  }

  // ask from a plain thread.
  template <typename M, typename R = detail::ReplyOf<A, M>>
  std::expected<detail::Reply<R>, ActorError> ask_blocking(M msg) const {
    auto [reply_tx, reply_rx] = oneshot<detail::Reply<R>>();
    if (!shared_->mailbox.send_blocking(make_envelope<M, R>(std::move(msg), std::move(reply_tx))))
      return std::unexpected(ActorError(ActorError::Kind::NotRunning));
    auto reply = reply_rx.recv_blocking();
    if (!reply) return std::unexpected(ActorError(ActorError::Kind::Stopped));
    return std::move(*reply);
  }

  // Queues the message without waiting for its handling.
  template <typename M>
  asio::awaitable<std::expected<void, ActorError>> tell(M msg) const {
    return queued(shared_->mailbox.send(tell_envelope(std::move(msg))));
  }

  // Never waits: "mailbox full" or "actor not running" instead.
  template <typename M>
  std::expected<void, ActorError> try_tell(M msg) const {
    auto sent = shared_->mailbox.try_send(tell_envelope(std::move(msg)));
    if (sent) return {};
    return std::unexpected(
        ActorError(sent.error().is_full() ? ActorError::Kind::MailboxFull : ActorError::Kind::NotRunning));
  }

  // Queues a graceful stop behind the messages already queued.
  asio::awaitable<std::expected<void, ActorError>> stop() const {
    return queued(shared_->mailbox.send(detail::Envelope<A>{true, nullptr}));
  }
  std::expected<void, ActorError> try_stop() const {
    if (shared_->mailbox.try_send(detail::Envelope<A>{true, nullptr})) return {};
    return std::unexpected(ActorError(is_alive() ? ActorError::Kind::MailboxFull : ActorError::Kind::NotRunning));
  }
  // Ends the actor at its next suspension; queued messages are not handled.
  void kill() const {
    if (shared_->status->task) shared_->status->task->abort();
  }

  // Completes when the actor has ended and released its state.
  asio::awaitable<void> wait_for_stop() const { return shared_->status->stopped.cancelled(); }
  void wait_for_stop_blocking() const { shared_->status->stopped.wait(); }

 private:
  struct Shared {
    Sender<detail::Envelope<A>> mailbox;
    std::shared_ptr<detail::ActorStatus> status;
  };
  explicit ActorRef(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  using Send = asio::awaitable<std::expected<void, SendError<detail::Envelope<A>>>>;

  static asio::awaitable<std::expected<void, ActorError>> queued(Send send) {
    auto sent = co_await std::move(send);
    if (!sent) co_return std::unexpected(ActorError(ActorError::Kind::NotRunning));
    co_return std::expected<void, ActorError>();
  }
  template <typename R>
  static asio::awaitable<std::expected<detail::Reply<R>, ActorError>> exchange(
      Send send, OneshotReceiver<detail::Reply<R>> reply_rx) {
    auto sent = co_await std::move(send);
    if (!sent) co_return std::unexpected(ActorError(ActorError::Kind::NotRunning));
    auto wait = reply_rx.recv();
    auto reply = co_await std::move(wait);
    if (!reply) co_return std::unexpected(ActorError(ActorError::Kind::Stopped));
    co_return std::move(*reply);
  }
  template <typename R>
  static asio::awaitable<std::expected<detail::Reply<R>, ActorError>> within(
      asio::awaitable<std::expected<detail::Reply<R>, ActorError>> exchange,
      std::chrono::steady_clock::duration limit) {
    auto limited = timeout(limit, std::move(exchange));
    auto r = co_await std::move(limited);
    if (!r) co_return std::unexpected(ActorError(ActorError::Kind::Timeout));
    co_return std::move(*r);
  }

  template <typename M, typename R>
  static detail::Envelope<A> make_envelope(M msg, OneshotSender<detail::Reply<R>> reply) {
    return {false, [msg = std::move(msg), reply = std::move(reply)](A& actor) mutable {
              return detail::deliver_ask<A, M, R>(actor, std::move(msg), std::move(reply));
            }};
  }
  template <typename M>
  static detail::Envelope<A> tell_envelope(M msg) {
    return {false,
            [msg = std::move(msg)](A& actor) mutable { return detail::deliver_tell<A, M>(actor, std::move(msg)); }};
  }

  std::shared_ptr<Shared> shared_;
};

// Starts an actor on the current runtime.
template <typename A>
ActorRef<A> spawn_actor(A state, std::string name) {
  return ActorRef<A>::spawn(Handle::current(), std::move(state), std::move(name));
}

}  // namespace rix::rt
