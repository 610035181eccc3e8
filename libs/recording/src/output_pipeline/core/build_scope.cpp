#include "rix/recording/output_pipeline/core/build_scope.h"

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
constexpr std::string_view kPanicked = "Capture setup task panicked during owned work";
constexpr std::string_view kLost = "Capture work lost its completion acknowledgement";

// A result of one completion: nullopt while pending, else the optional error.
std::optional<std::optional<std::string>> poll_cell(detail::CompletionCell& cell,
                                                    rt::detail::WakerSource<rt::AsioWaker>* source) {
  std::lock_guard lock(cell.mutex);
  if (cell.done) return cell.error;
  if (source != nullptr) cell.waiters.add(source->waker());
  return std::nullopt;
}

asio::awaitable<void> wait_cell(std::shared_ptr<detail::CompletionCell> cell) {
  auto wait = rt::park_until([cell](auto& source) { return poll_cell(*cell, &source); });
  co_await std::move(wait);
}

// Releases the drain lock when the drain leaves, whichever way.
struct DrainUnlock {
  std::mutex& mutex;
  bool& draining;
  rt::WaitQueue& waiters;
  ~DrainUnlock() {
    std::lock_guard lock(mutex);
    draining = false;
    waiters.wake_one();
  }
};
}  // namespace

const rt::TaskLocal<ScopeRef> PIPELINE_BUILD_SCOPE;

ScopeRef current_build_scope() {
  auto v = PIPELINE_BUILD_SCOPE.get();
  return v ? *v : nullptr;
}

BuildTaskCompletion& BuildTaskCompletion::operator=(BuildTaskCompletion&& o) noexcept {
  if (this != &o) {
    acknowledge();
    cell_ = std::move(o.cell_);
    scope_ = std::move(o.scope_);
  }
  return *this;
}

void BuildTaskCompletion::record_panic() const {
  if (scope_) scope_->record_cleanup_error(std::string(kPanicked));
}

void BuildTaskCompletion::acknowledge() {
  if (auto cell = std::exchange(cell_, nullptr)) {
    std::lock_guard lock(cell->mutex);
    cell->done = true;
    cell->waiters.wake_all();
  }
  scope_.reset();
}

ScopeRef PipelineBuildScope::new_macos_segment() { return std::make_shared<PipelineBuildScope>(); }

void PipelineBuildScope::register_token(const rt::CancellationToken& token) {
  std::lock_guard lock(token_mutex_);
  if (scope_token_.is_cancelled()) {
    token.cancel();
  } else if (!committed_) {
    tokens_.push_back(token);
  }
}

BuildTaskCompletion PipelineBuildScope::task_completion() {
  {
    std::lock_guard lock(token_mutex_);
    if (committed_) return BuildTaskCompletion();
  }
  auto cell = std::make_shared<detail::CompletionCell>();
  {
    std::lock_guard lock(completion_mutex_);
    prune_locked();
    completions_.push_back(cell);
  }
  return BuildTaskCompletion(std::move(cell), shared_from_this());
}

void PipelineBuildScope::prune_completed() {
  std::lock_guard lock(completion_mutex_);
  prune_locked();
}

void PipelineBuildScope::prune_locked() {
  std::vector<std::shared_ptr<detail::CompletionCell>> pending;
  for (auto& cell : completions_) {
    auto r = poll_cell(*cell, nullptr);
    if (!r) {
      pending.push_back(std::move(cell));
    } else if (*r) {
      record_cleanup_error(std::move(**r));  // takes the error lock inside the completion lock
    }
  }
  completions_ = std::move(pending);
}

void PipelineBuildScope::cancel() {
  std::lock_guard lock(token_mutex_);
  if (committed_) return;
  scope_token_.cancel();
  for (const auto& t : tokens_) t.cancel();
}

bool PipelineBuildScope::commit() {
  std::lock_guard lock(token_mutex_);
  if (scope_token_.is_cancelled()) return false;
  committed_.store(true, std::memory_order_release);
  tokens_.clear();
  std::lock_guard completions(completion_mutex_);
  completions_.clear();
  return true;
}

bool PipelineBuildScope::committed() const { return committed_.load(std::memory_order_acquire); }

std::size_t PipelineBuildScope::pending_completions() const {
  std::lock_guard lock(completion_mutex_);
  return completions_.size();
}

void PipelineBuildScope::record(std::string message) {
  // Read without the token lock: callers may hold the completion lock, and
  // the token lock comes before it. The flag only ever goes false to true.
  if (committed_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(error_mutex_);
  errors_.push_back(std::move(message));
}

void PipelineBuildScope::record_cleanup_error(std::string message) { record(std::move(message)); }
void PipelineBuildScope::record_finalization_error(std::string message) { record(std::move(message)); }

bool PipelineBuildScope::has_recorded_error() const {
  std::lock_guard lock(error_mutex_);
  return !errors_.empty();
}

void PipelineBuildScope::fail_required(std::string message) {
  record_finalization_error(std::move(message));
  cancel();
}

asio::awaitable<std::optional<std::string>> PipelineBuildScope::drain() { return drain_scope(shared_from_this()); }

asio::awaitable<std::optional<std::string>> PipelineBuildScope::drain_scope(std::shared_ptr<PipelineBuildScope> self) {
  self->cancel();
  auto acquire = rt::park_until([self](auto& source) -> std::optional<bool> {
    std::lock_guard lock(self->drain_mutex_);
    if (!self->draining_) {
      self->draining_ = true;
      return true;
    }
    self->drain_waiters_.add(source.waker());
    return std::nullopt;
  });
  co_await std::move(acquire);
  DrainUnlock unlock{self->drain_mutex_, self->draining_, self->drain_waiters_};
  for (;;) {
    std::vector<std::shared_ptr<detail::CompletionCell>> snapshot;
    {
      std::lock_guard lock(self->completion_mutex_);
      self->prune_locked();
      snapshot = self->completions_;
    }
    if (snapshot.empty()) break;
    for (auto& cell : snapshot) {
      auto wait = wait_cell(cell);
      co_await std::move(wait);
    }
  }
  std::lock_guard lock(self->error_mutex_);
  if (self->errors_.empty()) co_return std::nullopt;
  co_return fmt::format("{}", fmt::join(self->errors_, "; "));
}

PipelineStartupGuard::~PipelineStartupGuard() {
  if (!armed_ || !scope_) return;
  scope_->cancel();
  auto rt = rt::Handle::try_current();
  if (!rt) return;
  auto task = [](ScopeRef scope) -> asio::awaitable<void> {
    auto drain = scope->drain();
    auto text = co_await std::move(drain);
    if (text) log::error(kTarget, "Dropped capture startup cleanup failed", {{"error", *text}});
  };
  rt->spawn(task(scope_)).detach();
}

}  // namespace rix::recording
