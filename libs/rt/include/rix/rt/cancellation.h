#pragma once
// A hierarchical cancellation token. Cancelling a token cancels its children
// (and theirs), never its parent. Tasks await cancelled(), threads block in
// wait()/wait_for(); copies share one state.

#include <chrono>
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

namespace rix::rt {

class CancelOnDrop;

class CancellationToken {
 public:
  CancellationToken();

  // A token cancelled with this one (at once if this one already is).
  CancellationToken child_token() const;
  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled (honours cancellation of the waiter).
  asio::awaitable<void> cancelled() const;
  // Blocks the calling thread until cancelled.
  void wait() const;
  // Blocks at most `limit`; true when cancelled.
  bool wait_for(std::chrono::steady_clock::duration limit) const;

  // Cancels this token when the guard goes away (unless disarmed).
  CancelOnDrop drop_guard() const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.node_ == b.node_; }

  struct Node;

 private:
  explicit CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// Cancels its token when it goes away (unless disarmed).
class CancelOnDrop {
 public:
  explicit CancelOnDrop(CancellationToken token) : token_(std::move(token)) {}
  CancelOnDrop(CancelOnDrop&& o) noexcept : token_(std::move(o.token_)), armed_(std::exchange(o.armed_, false)) {}
  CancelOnDrop& operator=(CancelOnDrop&&) = delete;
  ~CancelOnDrop() {
    if (armed_) token_.cancel();
  }
  // Gives the token back without cancelling it.
  CancellationToken disarm() {
    armed_ = false;
    return token_;
  }

 private:
  CancellationToken token_;
  bool armed_ = true;
};

inline CancelOnDrop CancellationToken::drop_guard() const { return CancelOnDrop(*this); }

}  // namespace rix::rt
