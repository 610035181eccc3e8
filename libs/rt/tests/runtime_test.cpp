#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "one_cpu.h"
#include "rix/log/capture.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/task.h"

using namespace std::chrono_literals;
namespace rt = rix::rt;

namespace {

asio::awaitable<int> add(int a, int b) { co_return a + b; }

asio::awaitable<int> wait_forever(rt::CancellationToken never) {
  co_await never.cancelled();
  co_return 0;
}

TEST(RtRuntime, SpawnJoinsValue) {
  rt::Runtime runtime;
  auto h = runtime.handle().spawn(add(2, 3));
  auto r = h.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
}

TEST(RtRuntime, BlockOnRunsToCompletion) {
  rt::Runtime runtime;
  auto r = runtime.handle().block_on([]() -> asio::awaitable<int> {
    auto h = rt::spawn(add(1, 1));
    auto v = co_await h.join();
    co_return *v * 10;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 20);
}

TEST(RtRuntime, AbortFromAnotherThreadCancelsWait) {
  rt::Runtime runtime;
  rt::CancellationToken never;
  auto h = runtime.handle().spawn(wait_forever(never));
  std::thread([&h] { h.abort(); }).join();
  auto r = h.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().display(), fmt::format("task {} was cancelled", h.id()));
}

TEST(RtRuntime, YieldLetsOtherTasksRunAndHonoursAbort) {
  rt::Runtime runtime;
  auto turns = std::make_shared<std::atomic<int>>(0);
  // A task that only ever yields neither starves another task nor outlives
  // its abort.
  auto spinner = runtime.handle().spawn([](auto t) -> asio::awaitable<int> {
    for (;;) {
      ++*t;
      auto yield = rt::yield_now();
      co_await std::move(yield);
    }
  }(turns));
  auto other = runtime.handle().spawn([]() -> asio::awaitable<int> { co_return 5; }());
  EXPECT_EQ(other.join_blocking().value(), 5);
  while (turns->load() < 20) std::this_thread::yield();
  spinner.abort();
  auto r = spinner.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST(RtRuntime, PanicIsCaughtAtTaskBoundary) {
  rix::log::install_panic_reporter();
  rix::log::ScopedCapture cap;
  rt::Runtime runtime;
  auto h = runtime.handle().spawn([]() -> asio::awaitable<int> {
    rix::panic("boom");
    co_return 1;
  }());
  auto r = h.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().panic_message(), "boom");
  EXPECT_TRUE(cap->find("Suppressed panic in async task"));
}

TEST(RtRuntime, TimeoutReturnsOnTimeWithStuckOperation) {
  rt::Runtime runtime;
  rt::CancellationToken never;
  const auto start = std::chrono::steady_clock::now();
  auto r = runtime.handle().block_on(rt::timeout(30ms, wait_forever(never)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_LT(elapsed, 2s);
}

TEST(RtRuntime, ChannelPingPong) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::channel<int>(2);
  auto consumer = runtime.handle().spawn([](rt::Receiver<int> receiver) -> asio::awaitable<int> {
    int sum = 0;
    while (auto v = co_await receiver.recv()) sum += *v;
    co_return sum;
  }(std::move(rx)));
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(tx.send_blocking(i));
  { auto drop = std::move(tx); }
  auto r = consumer.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5050);
}

}  // namespace

namespace {

const rt::TaskLocal<std::string> kScope;

asio::awaitable<std::string> read_scope_after_hops() {
  for (int i = 0; i < 20; ++i) co_await rt::sleep(0ms);  // resumes on either worker
  auto v = kScope.get();
  co_return v ? *v : std::string("none");
}

TEST(RtRuntime, TaskLocalsFollowTaskAndChildren) {
  rt::Runtime runtime;
  auto r = runtime.handle().block_on(kScope.scope("segment-1", []() -> asio::awaitable<std::string> {
    auto child = rt::spawn(read_scope_after_hops());
    auto own = co_await read_scope_after_hops();
    auto inherited = co_await child.join();
    co_return own + "/" + *inherited;
  }()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "segment-1/segment-1");
  EXPECT_EQ(kScope.get(), nullptr);
}

TEST(RtRuntime, LogSpansFollowTaskAcrossResumptions) {
  rix::log::ScopedCapture cap;
  rt::Runtime runtime;
  auto r = runtime.handle().block_on([]() -> asio::awaitable<void> {
    rix::log::Span span({{"task", "mux-audio"}});
    for (int i = 0; i < 10; ++i) co_await rt::sleep(0ms);
    rix::log::info("rix_rt::test", "after hops");
  }());
  ASSERT_TRUE(r);
  auto e = cap->find("after hops");
  ASSERT_TRUE(e);
  ASSERT_NE(e->field("task"), nullptr);
  EXPECT_EQ(rix::log::format_value(*e->field("task")), "mux-audio");
}

TEST(RtRuntime, SpawnBlockingRunsOffTheWorkers) {
  rt::Runtime runtime;
  auto r = runtime.handle().block_on([]() -> asio::awaitable<int> {
    auto h = rt::spawn_blocking([] { return 41 + 1; });
    auto v = co_await h.join();
    co_return *v;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
}

// A blocking job runs with its runtime current: it may spawn tasks, and once
// the runtime has shut down those tasks join as cancelled.
TEST(RtRuntime, BlockingJobSpawnsOnItsRuntime) {
  rt::CancellationToken spawned;
  rt::CancellationToken runtime_gone;
  std::optional<rt::JoinHandle<std::pair<rt::JoinResult<int>, rt::JoinResult<int>>>> job;
  {
    rt::Runtime runtime;
    job = runtime.handle().spawn_blocking([spawned, runtime_gone] {
      auto before = rt::spawn(add(20, 22)).join_blocking();
      spawned.cancel();
      runtime_gone.wait();
      auto after = rt::spawn(add(1, 1)).join_blocking();
      return std::pair(std::move(before), std::move(after));
    });
    spawned.wait();
  }
  runtime_gone.cancel();
  auto r = job->join_blocking();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->first);
  EXPECT_EQ(*r->first, 42);
  ASSERT_FALSE(r->second);
  EXPECT_TRUE(r->second.error().is_cancelled());
}

TEST(RtRuntime, ShutdownCancelsWorkInFlightWithoutWaitingForBlockingJobs) {
  rt::CancellationToken never;
  rt::CancellationToken release_job;
  rt::CancellationToken job_started;
  std::optional<rt::JoinHandle<int>> waiting;
  std::optional<rt::JoinHandle<int>> blocking;
  std::optional<rt::JoinHandle<int>> queued;
  {
    rt::RuntimeOptions options;
    options.max_blocking_threads = 1;
    rt::Runtime runtime(options);
    waiting = runtime.handle().spawn(wait_forever(never));
    blocking = runtime.handle().spawn_blocking([release_job, job_started] {
      job_started.cancel();
      release_job.wait();
      return 7;
    });
    job_started.wait();
    queued = runtime.handle().spawn_blocking([] { return 8; });  // behind the stuck job
    runtime.shutdown();
    auto late = runtime.handle().spawn(add(1, 2));
    auto r = late.join_blocking();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled());
  }
  auto w = waiting->join_blocking();
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is_cancelled());
  auto q = queued->join_blocking();
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().is_cancelled());
  EXPECT_FALSE(blocking->is_finished());
  release_job.cancel();
  auto b = blocking->join_blocking();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 7);
}

// An abort whose cancellation runs the task to its end, and a shutdown that
// follows, both before abort() has returned: abort keeps nothing of the
// runtime (its executor) past that shutdown.
TEST(RtRuntime, AbortOvertakenByShutdownKeepsNothingOfTheRuntime) {
  rt::testing::OneCpu pinned;
  auto runtime = std::make_shared<rt::Runtime>();
  rt::CancellationToken never;
  auto task = runtime->handle().spawn(wait_forever(never));
  std::thread stopper([runtime, &task] {
    auto r = task.join_blocking();
    EXPECT_FALSE(r);
    runtime->shutdown();
  });
  rt::testing::at_idle_priority([&] { task.abort(); });
  stopper.join();
}

TEST(RtRuntime, JoinSetYieldsInFinishOrder) {
  rt::Runtime runtime;
  auto r = runtime.handle().block_on([]() -> asio::awaitable<std::vector<int>> {
    rt::JoinSet<int> set;
    auto [tx, rx] = rt::oneshot<int>();
    set.spawn([](rt::OneshotReceiver<int> receiver) -> asio::awaitable<int> {
      auto v = co_await receiver.recv();
      co_return *v;
    }(std::move(rx)));
    set.spawn(add(1, 1));
    std::vector<int> order;
    auto first = co_await set.join_next();
    order.push_back(**first);
    (void)tx.send(5);
    auto second = co_await set.join_next();
    order.push_back(**second);
    auto none = co_await set.join_next();
    if (!none) order.push_back(-1);
    co_return order;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{2, 5, -1}));
}

TEST(RtRuntime, RaceWithOrOperatorDoesNotWaitForLoser) {
  using namespace asio::experimental::awaitable_operators;
  rt::Runtime runtime;
  rt::CancellationToken never;
  auto r = runtime.handle().block_on([](rt::CancellationToken token) -> asio::awaitable<std::size_t> {
    auto [tx, rx] = rt::channel<int>(1);
    auto recv = rx.recv();
    auto cancelled = token.cancelled();
    auto timer = rt::sleep(5ms);
    auto race = std::move(recv) || std::move(cancelled) || std::move(timer);
    auto outcome = co_await std::move(race);
    co_return outcome.index();
  }(never));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 2u);
}

}  // namespace
