#include "rix/rt/cancellation.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "rix/rt/waker.h"

namespace rix::rt {

struct CancellationToken::Node {
  std::mutex mutex;
  bool cancelled = false;
  WaitQueue waiters;
  std::vector<std::weak_ptr<Node>> children;

  template <typename Source>
  std::optional<bool> poll(Source& source) {
    std::lock_guard lock(mutex);
    if (cancelled) return true;
    waiters.add(source.waker());
    return std::nullopt;
  }
};

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<Node>();
  {
    std::lock_guard lock(node_->mutex);
    if (!node_->cancelled) {
      std::erase_if(node_->children, [](const auto& w) { return w.expired(); });
      node_->children.push_back(child);
      return CancellationToken(std::move(child));
    }
  }
  child->cancelled = true;
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const {
  // Iterative, so that a deep chain of children cannot exhaust the stack; no
  // two locks are held at once.
  std::vector<std::shared_ptr<Node>> pending{node_};
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    std::vector<std::weak_ptr<Node>> children;
    {
      std::lock_guard lock(node->mutex);
      if (node->cancelled) continue;
      node->cancelled = true;
      node->waiters.wake_all();
      children.swap(node->children);
    }
    for (auto& w : children)
      if (auto c = w.lock()) pending.push_back(std::move(c));
  }
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(node_->mutex);
  return node_->cancelled;
}

namespace {
asio::awaitable<void> until_cancelled(std::shared_ptr<CancellationToken::Node> node) {
  auto wait = park_until([node](auto& source) { return node->poll(source); });
  co_await std::move(wait);
}
}  // namespace

asio::awaitable<void> CancellationToken::cancelled() const { return until_cancelled(node_); }

void CancellationToken::wait() const {
  auto node = node_;
  block_until([node](auto& source) { return node->poll(source); });
}

bool CancellationToken::wait_for(std::chrono::steady_clock::duration limit) const {
  auto node = node_;
  return block_until([node](auto& source) { return node->poll(source); }, std::chrono::steady_clock::now() + limit)
      .has_value();
}

}  // namespace rix::rt
