#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "rix/rt/broadcast.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/task.h"
#include "rix/rt/watch.h"

using namespace std::chrono_literals;
namespace rt = rix::rt;

namespace {

TEST(RtChannel, BoundedKeepsOrderAndOneSlotPerSender) {
  auto [tx, rx] = rt::channel<int>(2);
  auto tx2 = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  ASSERT_TRUE(tx.try_send(3));  // the sender's guaranteed slot
  auto full = tx.try_send(4);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  EXPECT_EQ(full.error().value, 4);
  ASSERT_TRUE(tx2.try_send(10));  // the second sender still has its own slot
  EXPECT_FALSE(tx2.try_send(11));
  for (int expected : {1, 2, 3, 10}) EXPECT_EQ(rx.try_recv().value(), expected);
  EXPECT_EQ(rx.try_recv().error(), rt::TryRecvError::Empty);
}

TEST(RtChannel, ReceiverDrainsBufferAfterLastSenderIsGone) {
  auto [tx, rx] = rt::channel<int>(4);
  {
    auto tx2 = tx;
    ASSERT_TRUE(tx2.try_send(1));
  }
  ASSERT_TRUE(tx.try_send(2));
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), 2);
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST(RtChannel, CloseRefusesSendsButKeepsBuffer) {
  auto [tx, rx] = rt::channel<int>(4);
  ASSERT_TRUE(tx.try_send(1));
  rx.close();
  auto r = tx.try_send(2);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_full());
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST(RtChannel, DroppedReceiverHandsTheMessageBack) {
  auto [tx, rx] = rt::channel<std::string>(1);
  { auto drop = std::move(rx); }
  auto r = tx.send_blocking("kept");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value, "kept");
}

TEST(RtChannel, BlockedSenderWakesWhenReceiverTakes) {
  auto [tx, rx] = rt::channel<int>(0);
  ASSERT_TRUE(tx.try_send(1));  // fills the only slot
  std::thread producer([tx = tx] { ASSERT_TRUE(tx.send_blocking(2)); });
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), 2);
  producer.join();
}

TEST(RtChannel, ExactChannelHoldsCapacityWhateverTheSenders) {
  auto [tx, rx] = rt::exact_channel<int>(2);
  auto tx2 = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx2.try_send(2));
  EXPECT_FALSE(tx2.try_send(3));
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_TRUE(tx2.try_send(3));
}

TEST(RtChannel, RecvTimesOutThenSeesMessage) {
  auto [tx, rx] = rt::unbounded_channel<int>();
  EXPECT_EQ(rx.recv_blocking_for(5ms).error(), rt::TryRecvError::Empty);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_EQ(rx.size(), 1000u);
  EXPECT_EQ(rx.recv_blocking_for(5ms).value(), 0);
}

TEST(RtChannel, CapacityFromEnvironment) {
  ::setenv("RIX_TEST_RT_BUFFER", "12", 1);
  EXPECT_EQ(rt::channel_capacity_from_env("RIX_TEST_RT_BUFFER", 3), 12u);
  ::setenv("RIX_TEST_RT_BUFFER", "-4", 1);
  EXPECT_EQ(rt::channel_capacity_from_env("RIX_TEST_RT_BUFFER", 3), 3u);
  ::unsetenv("RIX_TEST_RT_BUFFER");
  EXPECT_EQ(rt::channel_capacity_from_env("RIX_TEST_RT_BUFFER", 3), 3u);
}

// Every wait of every primitive ends at once when the waiting task is aborted.
TEST(RtChannel, EveryWaitHonoursCancellation) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::channel<int>(0);
  ASSERT_TRUE(tx.try_send(0));  // this sender's next send waits
  auto [utx, urx] = rt::unbounded_channel<int>();
  auto [otx, orx] = rt::oneshot<int>();
  auto [wtx, wrx] = rt::watch<int>(0);
  auto [btx, brx] = rt::broadcast<int>(4);
  rt::CancellationToken token;
  auto h = runtime.handle();
  std::vector<rt::JoinHandle<void>> tasks;
  tasks.push_back(
      h.spawn([](rt::Sender<int> sender) -> asio::awaitable<void> { (void)co_await sender.send(1); }(std::move(tx))));
  tasks.push_back(h.spawn(
      [](rt::Receiver<int> receiver) -> asio::awaitable<void> { (void)co_await receiver.recv(); }(std::move(urx))));
  tasks.push_back(h.spawn([](rt::OneshotReceiver<int> receiver) -> asio::awaitable<void> {
    (void)co_await receiver.recv();
  }(std::move(orx))));
  tasks.push_back(h.spawn(
      [](rt::WatchReceiver<int> receiver) -> asio::awaitable<void> { (void)co_await receiver.changed(); }(wrx)));
  tasks.push_back(h.spawn(
      [](rt::BroadcastReceiver<int> receiver) -> asio::awaitable<void> { (void)co_await receiver.recv(); }(brx)));
  tasks.push_back(h.spawn([](rt::CancellationToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(token)));
  tasks.push_back(h.spawn(rt::sleep(1h)));
  for (auto& t : tasks) t.abort();
  for (auto& t : tasks) {
    auto r = t.join_blocking_for(2s);
    ASSERT_TRUE(r) << "a wait ignored cancellation";
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().is_cancelled());
  }
  EXPECT_EQ(rx.try_recv().value(), 0);  // the cancelled send queued nothing
  EXPECT_EQ(rx.try_recv().error(), rt::TryRecvError::Disconnected);
}

TEST(RtChannel, TaskToTaskThroughputKeepsOrder) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::channel<int>(8);
  auto producer = runtime.handle().spawn([](rt::Sender<int> sender) -> asio::awaitable<void> {
    for (int i = 0; i < 10'000; ++i) (void)co_await sender.send(i);
  }(std::move(tx)));
  auto consumer = runtime.handle().spawn([](rt::Receiver<int> receiver) -> asio::awaitable<bool> {
    int expected = 0;
    while (auto v = co_await receiver.recv())
      if (*v != expected++) co_return false;
    co_return expected == 10'000;
  }(std::move(rx)));
  EXPECT_TRUE(consumer.join_blocking().value());
  EXPECT_TRUE(producer.join_blocking());
}

TEST(RtOneshot, ValueClosedAndTimeout) {
  {
    auto [tx, rx] = rt::oneshot<int>();
    EXPECT_EQ(rx.recv_blocking_for(1ms).error(), rt::OneshotError::Empty);
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(rx.recv_blocking().value(), 3);
  }
  {
    auto [tx, rx] = rt::oneshot<int>();
    { auto drop = std::move(tx); }
    EXPECT_EQ(rx.recv_blocking().error(), rt::OneshotError::Closed);
  }
  {
    auto [tx, rx] = rt::oneshot<int>();
    { auto drop = std::move(rx); }
    EXPECT_EQ(tx.send(4).error(), 4);
  }
}

TEST(RtWatch, VersionsAndClosing) {
  auto [tx, rx] = rt::watch<int>(1);
  EXPECT_EQ(rx.has_changed().value(), false);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(rx.has_changed().value(), true);
  ASSERT_TRUE(rx.changed_blocking());
  EXPECT_EQ(rx.borrow(), 3);
  EXPECT_EQ(rx.version(), 2u);
  EXPECT_FALSE(rx.changed_blocking_for(1ms));
  auto late = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  { auto drop = std::move(tx); }
  EXPECT_FALSE(rx.changed_blocking());
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), 3);
}

TEST(RtBroadcast, EveryReceiverGetsEveryMessageAndLagIsReported) {
  auto [tx, rx] = rt::broadcast<int>(2);
  auto rx2 = tx.subscribe();
  EXPECT_EQ(tx.send(1).value(), 2u);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx2.try_recv().value(), 1);
  for (int i = 2; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, rt::BroadcastRecvError::Kind::Lagged);
  EXPECT_EQ(lag.error().skipped, 2u);
  EXPECT_EQ(rx.try_recv().value(), 4);
  EXPECT_EQ(rx.try_recv().value(), 5);
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.recv_blocking().error().kind, rt::BroadcastRecvError::Kind::Closed);
}

TEST(RtCancellation, ChildrenFollowParentNotTheOtherWay) {
  rt::CancellationToken parent;
  auto child = parent.child_token();
  auto grandchild = child.child_token();
  auto sibling = parent.child_token();
  child.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(sibling.wait_for(1ms));
  std::thread waiter([sibling] { sibling.wait(); });
  parent.cancel();
  waiter.join();
  EXPECT_TRUE(parent.child_token().is_cancelled());
  {
    rt::CancellationToken guarded;
    { auto guard = guarded.drop_guard(); }
    EXPECT_TRUE(guarded.is_cancelled());
  }
}

}  // namespace
