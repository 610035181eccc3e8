#pragma once
// Encoder worker threads and their bounded join: a worker that does not end
// within its limit is left to finish in the background (a reaper thread logs
// how it ended) and the caller goes on with an error. The join blocks its
// calling thread in 50 ms steps: callers run it on a blocking thread, never
// on a runtime worker.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rix/base/error.h"
#include "rix/timestamp/duration.h"

namespace rix::recording {

// A named worker thread and its outcome.
class WorkerHandle {
 public:
  // Starts `work` on a new thread of that name; fails with "failed to spawn
  // thread".
  static Result<WorkerHandle> spawn(std::string name, std::function<Status()> work);

  WorkerHandle(WorkerHandle&&) noexcept = default;
  WorkerHandle& operator=(WorkerHandle&&) noexcept = default;
  ~WorkerHandle();

  bool is_finished() const;
  const std::string& name() const;

  struct Outcome {
    std::mutex mutex;
    std::optional<Status> result;      // the work's own result
    std::optional<std::string> panic;  // when the work threw
    std::atomic<bool> finished{false};
    std::string name;
  };

 private:
  friend Status join_worker_with_timeout(WorkerHandle worker, timestamp::Duration limit, std::string_view name);
  WorkerHandle(std::thread thread, std::shared_ptr<Outcome> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Joins the worker within `limit`: its own result, "{} panicked during
// finish: {}", "{} returned error: {}", or "{} did not finish within {}"
// (the worker then runs on; a reaper thread logs "Timed-out blocking worker
// later exited cleanly" or "... with failure" when it ends).
Status join_worker_with_timeout(WorkerHandle worker, timestamp::Duration limit, std::string_view name);

// "10s", "2.5s", "200ms": a limit as the join's error shows it.
std::string format_limit(timestamp::Duration limit);

}  // namespace rix::recording
