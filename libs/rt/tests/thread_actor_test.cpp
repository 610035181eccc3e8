#include <gtest/gtest.h>

#include <thread>

#include "one_cpu.h"
#include "rix/log/capture.h"
#include "rix/rt/actor.h"
#include "rix/rt/thread.h"

using namespace std::chrono_literals;
namespace rt = rix::rt;

namespace {

TEST(RtThread, NamedThreadReturnsResultAndKeepsLongName) {
  rix::log::ScopedCapture cap;
  auto t = rt::Thread<int>::spawn("m4s-camera-segment-encoder", [] {
    rix::log::info("rix_rt::test", "inside");
    return 9;
  });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->join().value(), 9);
  EXPECT_EQ(cap->find("inside")->thread, "m4s-camera-segment-encoder");
}

TEST(RtThread, PanicIsCaughtAtThreadBoundary) {
  auto t = rt::Thread<void>::spawn("worker", [] { rix::panic("encoder broke"); });
  ASSERT_TRUE(t);
  auto r = t->join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().panic_message(), "encoder broke");
}

TEST(RtThread, BoundedJoinThenReaperSeesLateFinish) {
  rt::CancellationToken release;
  auto t = rt::Thread<int>::spawn("MP4 audio encoder thread", [release] {
    release.wait();
    return 1;
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->join_for(5ms));
  auto [tx, rx] = rt::oneshot<std::string>();
  auto reply = std::make_shared<rt::OneshotSender<std::string>>(std::move(tx));
  ASSERT_TRUE(rt::Thread<int>::reap_later(std::move(*t), [reply](const std::string& name, rt::JoinResult<int> r) {
    (void)reply->send(fmt::format("{}={}", name, r.value()));
  }));
  release.cancel();
  EXPECT_EQ(rx.recv_blocking().value(), "MP4 audio encoder thread=1");
}

struct Counter {
  struct Add {
    int n;
  };
  struct Get {};
  struct Hold {
    std::shared_ptr<rt::CancellationToken> release;
    rt::CancellationToken entered{};
  };
  struct Explode {};

  std::vector<int> seen;
  asio::awaitable<void> handle(Add m) {
    seen.push_back(m.n);
    co_return;
  }
  asio::awaitable<std::vector<int>> handle(Get) { co_return seen; }
  asio::awaitable<void> handle(Hold m) {
    m.entered.cancel();
    co_await m.release->cancelled();
  }
  asio::awaitable<void> handle(Explode) {
    rix::panic("handler broke");
    co_return;
  }
};

TEST(RtActor, MessagesAreHandledInOrderAfterALongHandler) {
  rix::log::ScopedCapture cap;
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Counter>::spawn(runtime.handle(), Counter{}, "Counter");
  auto release = std::make_shared<rt::CancellationToken>();
  ASSERT_TRUE(actor.try_tell(Counter::Hold{release}));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(actor.try_tell(Counter::Add{i}));
  release->cancel();
  auto seen = actor.ask_blocking(Counter::Get{});
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto started = cap->find("actor started");
  ASSERT_TRUE(started);
  EXPECT_EQ(rix::log::format_value(*started->field("name")), "Counter");
}

TEST(RtActor, MailboxFullAndGracefulStopAfterQueuedMessages) {
  rix::log::ScopedCapture cap;
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Counter>::spawn(runtime.handle(), Counter{}, "Counter");
  auto release = std::make_shared<rt::CancellationToken>();
  rt::CancellationToken entered;
  ASSERT_TRUE(actor.try_tell(Counter::Hold{release, entered}));
  entered.wait();  // the mailbox is empty and stays so while Hold runs
  std::size_t queued = 0;
  while (actor.try_tell(Counter::Add{1})) ++queued;
  EXPECT_EQ(queued, rt::kMailboxCapacity);
  auto full = actor.try_tell(Counter::Add{1});
  ASSERT_FALSE(full);
  EXPECT_EQ(std::string(full.error().display()), "mailbox full");
  release->cancel();
  auto r = runtime.handle().block_on([](rt::ActorRef<Counter> a) -> asio::awaitable<std::size_t> {
    (void)co_await a.stop();
    co_await a.wait_for_stop();
    co_return 0;
  }(actor));
  ASSERT_TRUE(r);
  EXPECT_EQ(actor.stop_reason(), rt::StopReason::Normal);
  EXPECT_EQ(std::string(actor.ask_blocking(Counter::Get{}).error().display()), "actor not running");
  auto stopped = cap->find("actor stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(rix::log::format_value(*stopped->field("reason")), "normal");
}

TEST(RtActor, KillSkipsQueuedMessagesAndAskersSeeStop) {
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Counter>::spawn(runtime.handle(), Counter{}, "Counter");
  auto release = std::make_shared<rt::CancellationToken>();
  rt::CancellationToken entered;
  ASSERT_TRUE(actor.try_tell(Counter::Hold{release, entered}));
  entered.wait();
  auto asker = runtime.handle().spawn([](rt::ActorRef<Counter> a) -> asio::awaitable<std::string> {
    auto r = co_await a.ask(Counter::Get{});
    co_return r ? std::string("replied") : std::string(r.error().display());
  }(actor));
  while (actor.queued() == 0) std::this_thread::yield();  // the ask sits behind Hold
  actor.kill();
  actor.wait_for_stop_blocking();
  EXPECT_EQ(actor.stop_reason(), rt::StopReason::Killed);
  EXPECT_EQ(asker.join_blocking().value(), "actor stopped");
}

TEST(RtActor, PanickingHandlerStopsActorWithReasonPanicked) {
  rix::log::ScopedCapture cap;
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Counter>::spawn(runtime.handle(), Counter{}, "Counter");
  auto r = actor.ask_blocking(Counter::Explode{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), rt::ActorError::Kind::Stopped);
  actor.wait_for_stop_blocking();
  EXPECT_EQ(actor.stop_reason(), rt::StopReason::Panicked);
  auto stopped = cap->find("actor stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->level, rix::log::Level::Error);
  EXPECT_FALSE(actor.ask_blocking(Counter::Get{}));
}

TEST(RtActor, AskTimesOut) {
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Counter>::spawn(runtime.handle(), Counter{}, "Counter");
  auto release = std::make_shared<rt::CancellationToken>();
  ASSERT_TRUE(actor.try_tell(Counter::Hold{release}));
  auto r = runtime.handle().block_on([](rt::ActorRef<Counter> a) -> asio::awaitable<std::string> {
    auto reply = co_await a.ask_for(Counter::Get{}, 10ms);
    co_return reply ? std::string("replied") : std::string(reply.error().display());
  }(actor));
  EXPECT_EQ(r.value(), "timeout");
  release->cancel();
}

// Cancels a token when a given message is logged.
class LogSignal : public rix::log::Sink {
 public:
  explicit LogSignal(std::string message) : message_(std::move(message)) {}
  void write(const rix::log::Event& event) override {
    if (event.message == message_) seen.cancel();
  }
  rt::CancellationToken seen;

 private:
  std::string message_;
};

// A shutdown from another thread right as the actor starts, before spawn has
// returned: the loop ends killed (and the spawn, still holding executors of
// the runtime, finishes before the runtime is torn down).
TEST(RtActor, ShutdownAsTheActorStartsReportsKilled) {
  rt::testing::OneCpu pinned;
  rix::log::ScopedCapture cap;
  auto started = std::make_shared<LogSignal>("actor started");
  rix::log::add_sink(started);
  auto runtime = std::make_shared<rt::Runtime>();
  std::thread stopper([runtime, started = started->seen] {
    started.wait();
    runtime->shutdown();
  });
  auto actor = rt::testing::at_idle_priority(
      [&] { return rt::ActorRef<Counter>::spawn(runtime->handle(), Counter{}, "Counter"); });
  stopper.join();
  rix::log::remove_sink(started);
  actor.wait_for_stop_blocking();
  EXPECT_EQ(actor.stop_reason(), rt::StopReason::Killed);
}

struct Owner {
  rt::OneshotSender<int> device;  // released with the state
  asio::awaitable<int> handle(int n) { co_return n + 1; }
};

TEST(RtActor, DroppingLastRefEndsActorNormallyAndReleasesState) {
  rt::Runtime runtime;
  auto [device_tx, device_rx] = rt::oneshot<int>();
  {
    auto actor = rt::ActorRef<Owner>::spawn(runtime.handle(), Owner{std::move(device_tx)}, "Owner");
    auto copy = actor;
    EXPECT_EQ(copy.ask_blocking(1).value(), 2);
  }
  EXPECT_EQ(device_rx.recv_blocking().error(), rt::OneshotError::Closed);
}

}  // namespace
