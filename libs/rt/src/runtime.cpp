#include "rix/rt/runtime.h"

#include <atomic>
#include <deque>

#include <fmt/format.h>

namespace rix::rt {
namespace {

constexpr std::string_view kTarget = "rix_rt::runtime";

thread_local TaskContext* t_task_ctx = nullptr;
thread_local TaskContext t_thread_ctx;
thread_local detail::RuntimeCore* t_worker_of = nullptr;

}  // namespace

// ---- task context ----------------------------------------------------------

TaskContext& current_context() { return t_task_ctx != nullptr ? *t_task_ctx : t_thread_ctx; }
bool in_task() { return t_task_ctx != nullptr; }

ContextScope::ContextScope(TaskContext* ctx) : ctx_(ctx), prev_(t_task_ctx) {
  if (ctx_ == prev_) return;
  t_task_ctx = ctx_;
  spans_.emplace(std::move(ctx_->spans));
}

ContextScope::~ContextScope() {
  if (!spans_) return;
  ctx_->spans = rix::log::current_spans();
  spans_.reset();
  t_task_ctx = prev_;
}

namespace detail {

std::shared_ptr<const void> find_local(const void* key) {
  for (const auto& l : current_context().locals)
    if (l.key == key) return l.value;
  return nullptr;
}

std::shared_ptr<const void> exchange_local(const void* key, std::shared_ptr<const void> value) {
  auto& locals = current_context().locals;
  for (auto it = locals.begin(); it != locals.end(); ++it) {
    if (it->key != key) continue;
    auto old = std::move(it->value);
    if (value) {
      it->value = std::move(value);
    } else {
      locals.erase(it);
    }
    return old;
  }
  if (value) locals.push_back({key, std::move(value)});
  return nullptr;
}

// ---- tasks -----------------------------------------------------------------

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void TaskBase::abort() {
  // The hook runs under the lock rather than from a copy: a copy would hold
  // the runtime's executor, which must not outlive the runtime, past the
  // task's completion (which drops the hook).
  std::lock_guard lock(mutex_);
  if (finished_ || abort_requested_) return;
  abort_requested_ = true;
  if (abort_hook_) abort_hook_();
}

bool TaskBase::abort_requested() const {
  std::lock_guard lock(mutex_);
  return abort_requested_;
}

bool TaskBase::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TaskBase::set_abort_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  abort_hook_ = std::move(hook);
}

RuntimeCore* current_runtime() {
  if (t_task_ctx != nullptr && t_task_ctx->runtime != nullptr) return t_task_ctx->runtime;
  return t_worker_of;
}

// ---- blocking pool -----------------------------------------------------------

struct BlockingPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool shutdown = false;
};

namespace {
void blocking_worker(std::shared_ptr<BlockingPool::Shared> s) {
  rix::log::set_thread_name(s->name + "-blocking");
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle;
    const bool got = s->cv.wait_for(lock, s->keep_alive, [&] { return s->shutdown || !s->jobs.empty(); });
    --s->idle;
    if (!got || s->jobs.empty()) break;  // idle too long, or shut down with nothing queued
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job(true);
    job = nullptr;
    lock.lock();
  }
  --s->threads;
}
}  // namespace

std::shared_ptr<BlockingPool> BlockingPool::create(std::string name, std::size_t max_threads,
                                                   std::chrono::milliseconds keep_alive) {
  auto shared = std::make_shared<Shared>();
  shared->name = std::move(name);
  shared->max_threads = std::max<std::size_t>(1, max_threads);
  shared->keep_alive = keep_alive;
  return std::make_shared<BlockingPool>(std::move(shared));
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->shutdown) {
    lock.unlock();
    job(false);
    return;
  }
  shared_->jobs.push_back(std::move(job));
  if (shared_->idle > shared_->jobs.size() - 1) {
    shared_->cv.notify_one();
    return;
  }
  if (shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    try {
      std::thread(blocking_worker, shared_).detach();
    } catch (const std::system_error& e) {
      --shared_->threads;
      rix::log::error(kTarget, "failed to spawn thread", {{"error", std::string(e.what())}});
    }
  }
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shutdown = true;
    dropped.swap(shared_->jobs);
    shared_->cv.notify_all();
  }
  for (auto& job : dropped) job(false);
}

// ---- runtime core ------------------------------------------------------------

RuntimeCore::RuntimeCore(RuntimeOptions options)
    : options_(std::move(options)),
      blocking_(BlockingPool::create(options_.name, options_.max_blocking_threads, options_.blocking_keep_alive)) {
  io_.emplace(static_cast<int>(std::max<std::size_t>(1, options_.workers)));
  work_.emplace(io_->get_executor());
}

RuntimeCore::~RuntimeCore() { shutdown(); }

void RuntimeCore::start() {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.workers); ++i) {
    workers_.emplace_back([this, i] {
      rix::log::set_thread_name(fmt::format("{}-worker-{}", options_.name, i));
      t_worker_of = this;
      io_->run();
      t_worker_of = nullptr;
    });
  }
}

bool RuntimeCore::on_worker_thread() const { return t_worker_of == this; }

bool RuntimeCore::admit(const std::shared_ptr<TaskBase>& task) {
  std::lock_guard lock(mutex_);
  if (!accepting_) return false;
  live_.emplace(task->id(), task);
  ++spawning_;
  return true;
}

void RuntimeCore::spawned() {
  std::lock_guard lock(mutex_);
  if (--spawning_ == 0) idle_cv_.notify_all();
}

void RuntimeCore::retire(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
  if (live_.empty()) idle_cv_.notify_all();
}

bool RuntimeCore::post_to(const asio::any_io_executor& ex, std::function<void()> f) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  asio::post(ex, std::move(f));
  return true;
}

void RuntimeCore::shutdown() {
  std::vector<std::shared_ptr<TaskBase>> tasks;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !accepting_) {
      if (stopped_) return;
    }
    accepting_ = false;
    for (auto& [id, weak] : live_)
      if (auto t = weak.lock()) tasks.push_back(std::move(t));
  }
  if (on_worker_thread()) rix::fatal("the async runtime was shut down from one of its own workers");
  blocking_->shutdown();
  for (auto& t : tasks) t->abort();
  tasks.clear();
  {
    std::unique_lock lock(mutex_);
    if (!idle_cv_.wait_for(lock, options_.shutdown_grace, [&] { return live_.empty(); })) {
      rix::log::warn(kTarget, "Runtime shutdown left tasks running", {{"tasks", live_.size()}});
    }
    // A spawn admitted before shutdown began may still hold executors of the
    // I/O context; it never blocks, so this wait is short.
    idle_cv_.wait(lock, [&] { return spawning_ == 0; });
    stopped_ = true;
  }
  work_.reset();
  io_->stop();
  for (auto& w : workers_) w.join();
  workers_.clear();
  // Destroying the context destroys the handlers still queued in it, and with
  // them the frames of tasks that never finished; their joiners see them as
  // cancelled.
  io_.reset();
}

}  // namespace detail

// ---- handles -----------------------------------------------------------------

std::optional<Handle> Handle::try_current() {
  auto* rt = detail::current_runtime();
  if (rt == nullptr) return std::nullopt;
  return Handle(rt->shared_from_this());
}

Handle Handle::current() {
  auto h = try_current();
  if (!h) rix::fatal("no async runtime is current on this thread");
  return *h;
}

Runtime::Runtime(RuntimeOptions options) : core_(std::make_shared<detail::RuntimeCore>(std::move(options))) {
  core_->start();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() { core_->shutdown(); }

std::string JoinError::display() const {
  if (kind_ == Kind::Cancelled) return fmt::format("task {} was cancelled", id_);
  return fmt::format("task {} panicked: {}", id_, message_);
}

}  // namespace rix::rt
