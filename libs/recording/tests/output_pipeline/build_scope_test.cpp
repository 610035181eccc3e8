#include "rix/recording/output_pipeline/core/build_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "rix/log/capture.h"
#include "rix/rt/task.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;

class BuildScope : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> body) {
    auto r = rt_.handle().block_on(std::move(body));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  void run(asio::awaitable<void> body) { EXPECT_TRUE(rt_.handle().block_on(std::move(body)).has_value()); }
  rt::Runtime rt_;
};

TEST_F(BuildScope, TokenRegisteredWithACancelledScopeIsCancelledAtOnce) {
  auto scope = PipelineBuildScope::new_macos_segment();
  scope->cancel();
  rt::CancellationToken token;
  scope->register_token(token);
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(scope->commit());
  EXPECT_FALSE(scope->committed());
}

TEST_F(BuildScope, CommitReleasesTokensAndLaterCancelDoesNothing) {
  auto scope = PipelineBuildScope::new_macos_segment();
  rt::CancellationToken token;
  scope->register_token(token);
  EXPECT_TRUE(scope->commit());
  EXPECT_TRUE(scope->commit());  // nothing left to release
  scope->cancel();
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(scope->token().is_cancelled());
  EXPECT_FALSE(scope->task_completion().tracks());
}

TEST_F(BuildScope, ErrorsAfterCommitAreNotRecorded) {
  auto scope = PipelineBuildScope::new_macos_segment();
  scope->record_cleanup_error("early");
  scope->commit();
  scope->record_cleanup_error("late");
  scope->record_finalization_error("later");
  EXPECT_TRUE(scope->has_recorded_error());
  auto text = run(scope->drain());
  EXPECT_EQ(text, "early");
}

TEST_F(BuildScope, DrainJoinsRecordedMessagesInOrder) {
  auto scope = PipelineBuildScope::new_macos_segment();
  EXPECT_EQ(run(scope->drain()), std::nullopt);
  scope->record_cleanup_error("first");
  scope->fail_required("second");
  EXPECT_TRUE(scope->token().is_cancelled());
  EXPECT_EQ(run(scope->drain()), "first; second");
  EXPECT_EQ(run(scope->drain()), "first; second");  // a drain does not clear them
}

// A tracked task that waits for the scope's cancellation and, as it ends,
// starts one more tracked task: the drain waits for both.
asio::awaitable<void> owned_work(std::shared_ptr<std::atomic<int>> finished, int depth) {
  auto scope = current_build_scope();
  auto cancelled = scope->token().cancelled();
  co_await std::move(cancelled);
  auto pause = rt::sleep(30ms);
  co_await std::move(pause);
  if (depth > 0) spawn_tracked(owned_work(finished, depth - 1)).detach();
  ++*finished;
}

TEST_F(BuildScope, DrainWaitsForTasksStartedWhileFinishing) {
  auto scope = PipelineBuildScope::new_macos_segment();
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto body = [](ScopeRef s, std::shared_ptr<std::atomic<int>> f) -> asio::awaitable<std::optional<std::string>> {
    auto start = [](std::shared_ptr<std::atomic<int>> f2) -> asio::awaitable<void> {
      spawn_tracked(owned_work(f2, 2)).detach();
      co_return;
    };
    auto spawn_in_scope = with_build_scope<void>(s, start(f));
    co_await std::move(spawn_in_scope);
    auto drain = s->drain();
    co_return co_await std::move(drain);
  };
  EXPECT_EQ(run(body(scope, finished)), std::nullopt);
  EXPECT_EQ(finished->load(), 3);
  EXPECT_EQ(scope->pending_completions(), 0u);
}

TEST_F(BuildScope, AbortedTaskCountsAsFinished) {
  auto scope = PipelineBuildScope::new_macos_segment();
  auto body = [](ScopeRef s) -> asio::awaitable<std::optional<std::string>> {
    auto forever = []() -> asio::awaitable<void> {
      auto nap = rt::sleep(1h);
      co_await std::move(nap);
    };
    auto start = [](auto make) -> asio::awaitable<rt::JoinHandle<void>> { co_return spawn_tracked(make()); };
    auto started = with_build_scope<rt::JoinHandle<void>>(s, start(forever));
    auto handle = co_await std::move(started);
    handle.abort();
    auto drain = s->drain();
    co_return co_await std::move(drain);
  };
  EXPECT_EQ(run(body(scope)), std::nullopt);
}

TEST_F(BuildScope, PanickedTaskIsRecorded) {
  auto scope = PipelineBuildScope::new_macos_segment();
  auto body = [](ScopeRef s) -> asio::awaitable<std::optional<std::string>> {
    auto boom = []() -> asio::awaitable<void> {
      throw std::runtime_error("device exploded");
      co_return;
    };
    auto start = [](auto make) -> asio::awaitable<void> {
      spawn_tracked(make()).detach();
      co_return;
    };
    auto started = with_build_scope<void>(s, start(boom));
    co_await std::move(started);
    auto drain = s->drain();
    co_return co_await std::move(drain);
  };
  EXPECT_EQ(run(body(scope)), "Capture setup task panicked during owned work");
}

TEST_F(BuildScope, SecondDrainWaitsForTheFirst) {
  auto scope = PipelineBuildScope::new_macos_segment();
  scope->record_cleanup_error("a");
  auto body = [](ScopeRef s) -> asio::awaitable<std::pair<std::string, std::string>> {
    auto slow = []() -> asio::awaitable<void> {
      auto s2 = current_build_scope();
      auto cancelled = s2->token().cancelled();
      co_await std::move(cancelled);
      auto nap = rt::sleep(100ms);
      co_await std::move(nap);
      s2->record_cleanup_error("b");
    };
    auto start = [](auto make) -> asio::awaitable<void> {
      spawn_tracked(make()).detach();
      co_return;
    };
    auto started = with_build_scope<void>(s, start(slow));
    co_await std::move(started);
    auto first = rt::spawn(s->drain());
    auto second = rt::spawn(s->drain());
    auto j1 = first.join();
    auto r1 = co_await std::move(j1);
    auto j2 = second.join();
    auto r2 = co_await std::move(j2);
    co_return std::pair(r1->value_or(""), r2->value_or(""));
  };
  auto [a, b] = run(body(scope));
  EXPECT_EQ(a, "a; b");
  EXPECT_EQ(b, "a; b");
}

TEST_F(BuildScope, GuardWithoutRuntimeOnlyCancels) {
  auto scope = PipelineBuildScope::new_macos_segment();
  { PipelineStartupGuard guard(scope); }
  EXPECT_TRUE(scope->token().is_cancelled());
  auto other = PipelineBuildScope::new_macos_segment();
  {
    PipelineStartupGuard guard(other);
    guard.disarm();
  }
  EXPECT_FALSE(other->token().is_cancelled());
}

TEST_F(BuildScope, AbandonedStartupDrainsInTheBackgroundAndLogs) {
  log::ScopedCapture logs;
  auto scope = PipelineBuildScope::new_macos_segment();
  scope->record_cleanup_error("x");
  scope->record_cleanup_error("y");
  auto body = [](ScopeRef s) -> asio::awaitable<void> {
    { PipelineStartupGuard guard(s); }
    co_return;
  };
  run(body(scope));
  for (int i = 0; i < 200 && logs->count("Dropped capture startup cleanup failed") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  auto e = logs->find("Dropped capture startup cleanup failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("error")), "x; y");
}

}  // namespace
}  // namespace rix::recording
