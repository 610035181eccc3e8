#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rix/rt/once_cell.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/task.h"

using namespace std::chrono_literals;
namespace rt = rix::rt;

namespace {

TEST(RtOnceCell, FirstWriterWinsAcrossThreads) {
  rt::OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&cell, &winners, i] {
      if (!cell.set(i)) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  const int first = *cell.get();
  EXPECT_EQ(cell.set(100), std::optional<int>(100));  // handed back
  EXPECT_EQ(*cell.get(), first);
}

TEST(RtOnceCell, ConcurrentInitialisersRunOnce) {
  rt::Runtime runtime;
  auto cell = std::make_shared<rt::OnceCell<std::string>>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  std::vector<rt::JoinHandle<std::string>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(runtime.handle().spawn([](auto c, auto n) -> asio::awaitable<std::string> {
      auto op = c->get_or_init([n]() -> asio::awaitable<std::optional<std::string>> {
        ++*n;
        auto pause = rt::sleep(20ms);
        co_await std::move(pause);
        co_return std::string("bytes");
      });
      const std::string* v = co_await std::move(op);
      co_return v != nullptr ? *v : std::string("none");
    }(cell, runs)));
  }
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking().value(), "bytes");
  EXPECT_EQ(runs->load(), 1);
  // Plain threads see the value without running their initialiser.
  EXPECT_EQ(*cell->get_or_init_blocking([] { return std::optional<std::string>("other"); }), "bytes");
}

TEST(RtOnceCell, CancelledInitialiserLetsTheNextWaiterInitialise) {
  rt::Runtime runtime;
  auto cell = std::make_shared<rt::OnceCell<int>>();
  auto [started_tx, started_rx] = rt::oneshot<int>();
  auto started = std::make_shared<rt::OneshotSender<int>>(std::move(started_tx));
  // The first initialiser hangs until it is aborted.
  auto stuck = runtime.handle().spawn([](auto c, auto s) -> asio::awaitable<int> {
    auto op = c->get_or_init([s]() -> asio::awaitable<std::optional<int>> {
      (void)s->send(1);
      auto forever = rt::sleep(1h);
      co_await std::move(forever);
      co_return 1;
    });
    const int* v = co_await std::move(op);
    co_return v != nullptr ? *v : -1;
  }(cell, started));
  ASSERT_TRUE(started_rx.recv_blocking().has_value());
  // A waiter behind it, cancelled while it waits, leaves quietly.
  auto waiter = runtime.handle().spawn([](auto c) -> asio::awaitable<int> {
    auto op = c->get_or_init([]() -> asio::awaitable<std::optional<int>> { co_return 2; });
    const int* v = co_await std::move(op);
    co_return v != nullptr ? *v : -1;
  }(cell));
  std::this_thread::sleep_for(10ms);
  waiter.abort();
  EXPECT_FALSE(waiter.join_blocking().has_value());
  stuck.abort();
  EXPECT_FALSE(stuck.join_blocking().has_value());
  EXPECT_EQ(cell->get(), nullptr);
  // The turn passed on: a new initialiser runs.
  EXPECT_EQ(*cell->get_or_init_blocking([] { return std::optional<int>(3); }), 3);
}

TEST(RtOnceCell, BlockingWaitForAnotherInitialiserIsBounded) {
  rt::OnceCell<int> cell;
  std::atomic<bool> inside = false;
  std::atomic<bool> release = false;
  std::thread slow([&] {
    cell.get_or_init_blocking([&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(1ms);
      return std::optional<int>(7);
    });
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cell.get_or_init_blocking([] { return std::optional<int>(8); }, 20ms), nullptr);
  release = true;
  slow.join();
  EXPECT_EQ(*cell.get_or_init_blocking([] { return std::optional<int>(8); }), 7);
}

TEST(RtOnceCell, FailedInitialiserLeavesTheCellUnset) {
  rt::OnceCell<int> cell;
  EXPECT_EQ(cell.get_or_init_blocking([] { return std::optional<int>(); }), nullptr);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(*cell.get_or_init_blocking([] { return std::optional<int>(5); }), 5);
}

}  // namespace
