#include "rix/recording/output_pipeline/core/worker_join.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "rix/base/panic.h"
#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";

// What the joined worker gives: its error, or a panic.
Status worker_result(WorkerHandle::Outcome& o, std::string_view name) {
  std::lock_guard lock(o.mutex);
  if (o.panic) return failf("{} panicked during finish: {}", name, *o.panic);
  if (o.result && !*o.result)
    return std::unexpected(
        Error(fmt::format("{} returned error: {}", name, o.result->error().display()), o.result->error().kind()));
  return {};
}
}  // namespace

Result<WorkerHandle> WorkerHandle::spawn(std::string name, std::function<Status()> work) {
  auto outcome = std::make_shared<Outcome>();
  outcome->name = name;
  try {
    std::thread t([outcome, work = std::move(work), name]() mutable {
      log::set_thread_name(name);
      std::optional<Status> r;
      std::optional<std::string> panic;
      try {
        r = work();
      } catch (...) {
        panic = current_exception_message();
      }
      {
        std::lock_guard lock(outcome->mutex);
        outcome->result = std::move(r);
        outcome->panic = std::move(panic);
      }
      outcome->finished.store(true, std::memory_order_release);
    });
    return WorkerHandle(std::move(t), std::move(outcome));
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
}

WorkerHandle::~WorkerHandle() {
  // A handle dropped without a join lets its worker run on.
  if (thread_.joinable()) thread_.detach();
}

bool WorkerHandle::is_finished() const { return outcome_->finished.load(std::memory_order_acquire); }
const std::string& WorkerHandle::name() const { return outcome_->name; }

std::string format_limit(timestamp::Duration limit) {
  if (limit.subsec_nanos() == 0) return fmt::format("{}s", limit.secs());
  if (limit.secs() == 0 && limit.subsec_nanos() % 1'000'000 == 0)
    return fmt::format("{}ms", limit.subsec_nanos() / 1'000'000);
  return fmt::format("{}s", limit.as_secs_f64());
}

Status join_worker_with_timeout(WorkerHandle worker, timestamp::Duration limit, std::string_view name) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit_ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
      limit.saturating_nanos(), static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()))));
  while (!worker.is_finished()) {
    if (std::chrono::steady_clock::now() - start >= limit_ns) {
      auto outcome = worker.outcome_;
      auto thread = std::move(worker.thread_);
      std::string worker_name(name);
      try {
        std::thread([thread = std::move(thread), outcome, worker_name]() mutable {
          if (thread.joinable()) thread.join();
          auto r = worker_result(*outcome, worker_name);
          if (r) {
            log::warn(kTarget, "Timed-out blocking worker later exited cleanly", {{"worker", worker_name}});
          } else {
            log::error(kTarget, "Timed-out blocking worker later exited with failure",
                       {{"worker", worker_name}, {"error", r.error().display()}});
          }
        }).detach();
      } catch (const std::system_error&) {
        return fail("failed to spawn thread");
      }
      return std::unexpected(
          Error(fmt::format("{} did not finish within {}", name, format_limit(limit)), ErrorKind::TimedOut));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // resumes after a signal
  }
  if (worker.thread_.joinable()) worker.thread_.join();
  return worker_result(*worker.outcome_, name);
}

}  // namespace rix::recording
