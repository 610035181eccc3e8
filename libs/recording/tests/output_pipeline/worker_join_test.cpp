#include "rix/recording/output_pipeline/core/worker_join.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;
using timestamp::Duration;

WorkerHandle start(std::function<Status()> work) {
  auto w = WorkerHandle::spawn("encoder", std::move(work));
  EXPECT_TRUE(w.has_value());
  return std::move(*w);
}

TEST(WorkerJoin, OutcomesOfAFinishedWorker) {
  EXPECT_OK(join_worker_with_timeout(start([] { return Status(); }), Duration::from_secs(2), "M4S encoder"));
  EXPECT_THAT(join_worker_with_timeout(start([]() -> Status { return fail("trailer failed"); }), Duration::from_secs(2),
                                       "M4S encoder"),
              IsErrorWithText("M4S encoder returned error: trailer failed"));
  EXPECT_THAT(join_worker_with_timeout(start([]() -> Status { throw std::runtime_error("boom"); }),
                                       Duration::from_secs(2), "OOP encoder"),
              IsErrorWithText(::testing::StartsWith("OOP encoder panicked during finish: ")));
}

TEST(WorkerJoin, AFinishedWorkerIsJoinedWithoutSleeping) {
  auto w = start([] { return Status(); });
  while (!w.is_finished()) std::this_thread::sleep_for(1ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_OK(join_worker_with_timeout(std::move(w), Duration::from_secs(5), "M4S encoder"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(WorkerJoin, LateWorkerIsLeftToTheReaper) {
  log::ScopedCapture logs;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = join_worker_with_timeout(start([] {
                                      std::this_thread::sleep_for(2200ms);
                                      return Status();
                                    }),
                                    Duration::from_secs(2), "MP4 audio encoder thread");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_THAT(r, IsErrorWithText("MP4 audio encoder thread did not finish within 2s"));
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 2150ms);
  for (int i = 0; i < 100 && logs->count("Timed-out blocking worker later exited cleanly") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  auto e = logs->find("Timed-out blocking worker later exited cleanly");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("worker")), "MP4 audio encoder thread");
}

TEST(WorkerJoin, LateFailingWorkerIsLoggedAsAFailure) {
  log::ScopedCapture logs;
  auto r = join_worker_with_timeout(start([]() -> Status {
                                      std::this_thread::sleep_for(300ms);
                                      return fail("flush failed");
                                    }),
                                    Duration::from_millis(100), "Camera MP4 encoder thread");
  EXPECT_THAT(r, IsErrorWithText("Camera MP4 encoder thread did not finish within 100ms"));
  for (int i = 0; i < 100 && logs->count("Timed-out blocking worker later exited with failure") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  auto e = logs->find("Timed-out blocking worker later exited with failure");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("error")), "Camera MP4 encoder thread returned error: flush failed");
}

}  // namespace
}  // namespace rix::recording
