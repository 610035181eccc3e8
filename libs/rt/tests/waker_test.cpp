// How a wake-up travels between parked waiters: a waiter that gives up (a
// thread whose wait timed out, a task aborted before or after it was woken)
// must never keep the one wake-up a primitive hands out.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "rix/rt/channel.h"
#include "rix/rt/runtime.h"

using namespace std::chrono_literals;
namespace rt = rix::rt;

namespace {

rt::RuntimeOptions one_worker() {
  rt::RuntimeOptions options;
  options.workers = 1;
  return options;
}

// On a single worker, yielding a few times through the task's executor lets
// every handler queued before the yield run first: a task spawned just before
// has then run up to its first real wait.
asio::awaitable<void> settle() {
  for (int i = 0; i < 8; ++i) {
    auto yield = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await std::move(yield);
  }
}

// Spawns the body on the (single-worker) runtime and returns once it is parked.
template <typename T>
rt::JoinHandle<T> spawn_parked(rt::Runtime& runtime, asio::awaitable<T> body) {
  auto r = runtime.handle().block_on([](asio::awaitable<T> task) -> asio::awaitable<rt::JoinHandle<T>> {
    auto handle = rt::spawn(std::move(task));
    co_await settle();
    co_return handle;
  }(std::move(body)));
  return std::move(*r);
}

asio::awaitable<std::optional<int>> receive(std::shared_ptr<rt::Receiver<int>> rx) {
  auto next = rx->recv();
  co_return co_await std::move(next);
}

TEST(RtWaker, TimedOutThreadWaitLeavesTheWakeToTheNextWaiter) {
  rt::Runtime runtime(one_worker());
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto shared_rx = std::make_shared<rt::Receiver<int>>(std::move(rx));
  ASSERT_EQ(shared_rx->recv_blocking_for(10ms).error(), rt::TryRecvError::Empty);
  auto waiter = spawn_parked(runtime, receive(shared_rx));
  ASSERT_TRUE(tx.send_blocking(42));
  auto got = waiter.join_blocking_for(5s);
  ASSERT_TRUE(got) << "the wake-up went to the waiter that had timed out";
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, 42);
}

TEST(RtWaker, TimedOutThreadWaitsDoNotPileUpInTheQueue) {
  std::mutex mutex;
  rt::WaitQueue queue;
  auto never = [&](auto& source) -> std::optional<int> {
    std::lock_guard lock(mutex);
    queue.add(source.waker());
    return std::nullopt;
  };
  for (int i = 0; i < 100'000; ++i) ASSERT_FALSE(rt::block_until(never, std::chrono::steady_clock::now()));
  std::lock_guard lock(mutex);
  EXPECT_LE(queue.size(), 16u);
}

// The exact_channel(1) sequence on one worker: sender A is parked, aborted,
// woken by a take, and the slot refilled, all before A runs again.
TEST(RtWaker, SenderAbortedRightAfterItsWakePassesItOn) {
  using SendResult = std::expected<void, rt::SendError<int>>;
  rt::Runtime runtime(one_worker());
  auto [tx, rx] = rt::exact_channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  auto shared_rx = std::make_shared<rt::Receiver<int>>(std::move(rx));
  auto senders = runtime.handle().block_on(
      [](rt::Sender<int> sender, std::shared_ptr<rt::Receiver<int>> receiver)
          -> asio::awaitable<std::pair<rt::JoinHandle<SendResult>, rt::JoinHandle<SendResult>>> {
        auto a = rt::spawn(sender.send(1));
        co_await settle();                  // A parks: the slot is taken
        a.abort();                          // A's cancellation is queued,
        auto first = receiver->try_recv();  // then its wake-up,
        auto refill = sender.try_send(2);   // and the slot is taken again before A runs
        co_await settle();                  // A runs: woken, then cancelled
        auto b = rt::spawn(sender.send(3));
        co_await settle();                   // B parks
        auto second = receiver->try_recv();  // room for B: the wake-up must reach it
        if (first != 0 || !refill || second != 2) rix::panic("unexpected channel state");
        co_return std::pair(std::move(a), std::move(b));
      }(tx, shared_rx));
  ASSERT_TRUE(senders);
  auto a = senders->first.join_blocking();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is_cancelled());
  auto b = senders->second.join_blocking_for(5s);
  ASSERT_TRUE(b) << "sender B stayed parked with room in the channel";
  EXPECT_TRUE(b->has_value());
  EXPECT_EQ(shared_rx->try_recv(), 3);
}

// One waiter times out while another is aborted; a third must still get the
// next message.
TEST(RtWaker, WaitersThatTimeOutOrAreAbortedLeaveTheWakeToTheNext) {
  rt::Runtime runtime(one_worker());
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto shared_rx = std::make_shared<rt::Receiver<int>>(std::move(rx));
  std::thread timed([shared_rx] { EXPECT_EQ(shared_rx->recv_blocking_for(30ms).error(), rt::TryRecvError::Empty); });
  auto aborted = spawn_parked(runtime, receive(shared_rx));
  aborted.abort();
  timed.join();
  auto a = aborted.join_blocking();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is_cancelled());
  auto last = spawn_parked(runtime, receive(shared_rx));
  ASSERT_TRUE(tx.send_blocking(7));
  auto got = last.join_blocking_for(5s);
  ASSERT_TRUE(got) << "the wake-up went to a waiter that had given up";
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, 7);
}

}  // namespace
