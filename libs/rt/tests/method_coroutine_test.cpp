// A method coroutine takes what it needs from its object when it is called:
// the task it becomes may first run after the object is gone.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rix/rt/actor.h"
#include "rix/rt/broadcast.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/task.h"
#include "rix/rt/watch.h"

namespace rt = rix::rt;

namespace {

// Holds one object; destroy() ends its life and scribbles over its bytes, so
// that a coroutine still reading it through `this` fails in every build, not
// only under AddressSanitizer.
template <typename T>
class Doomed {
 public:
  template <typename... Args>
  explicit Doomed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~Doomed() { destroy(); }
  Doomed(const Doomed&) = delete;
  Doomed& operator=(const Doomed&) = delete;
  T* operator->() { return std::launder(reinterpret_cast<T*>(storage_)); }
  void destroy() {
    if (!alive_) return;
    operator->()->~T();
    std::memset(storage_, 0xA5, sizeof storage_);
    alive_ = false;
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  bool alive_ = true;
};

asio::awaitable<int> add(int a, int b) { co_return a + b; }

struct Tally {
  std::vector<int> seen;
  asio::awaitable<void> handle(int n) {
    seen.push_back(n);
    co_return;
  }
  asio::awaitable<std::vector<int>> handle(std::monostate) { co_return seen; }
};

asio::awaitable<bool> sender_send() {
  auto [tx, rx] = rt::unbounded_channel<int>();
  Doomed<rt::Sender<int>> sender(tx);
  auto send = sender->send(7);
  sender.destroy();
  auto sent = co_await std::move(send);
  co_return sent&& rx.try_recv() == 7;
}

asio::awaitable<bool> receiver_recv() {
  auto [tx, rx] = rt::unbounded_channel<int>();
  Doomed<rt::Receiver<int>> receiver(std::move(rx));
  auto next = receiver->recv();
  receiver.destroy();  // closes the channel
  auto got = co_await std::move(next);
  co_return !got && !tx.try_send(1);
}

asio::awaitable<bool> join_handle_join() {
  Doomed<rt::JoinHandle<int>> handle(rt::spawn(add(2, 3)));
  auto joined = handle->join();
  handle.destroy();
  auto r = co_await std::move(joined);
  co_return r&&* r == 5;
}

asio::awaitable<bool> token_cancelled() {
  rt::CancellationToken token;
  Doomed<rt::CancellationToken> copy(token);
  auto wait = copy->cancelled();
  copy.destroy();
  token.cancel();
  co_await std::move(wait);
  co_return true;
}

asio::awaitable<bool> actor_ask_tell_stop() {
  auto actor = rt::spawn_actor(Tally{}, "Tally");
  Doomed<rt::ActorRef<Tally>> ref(actor);
  auto tell = ref->tell(4);
  auto ask = ref->ask(std::monostate{});
  auto stop = ref->stop();
  ref.destroy();
  auto told = co_await std::move(tell);
  auto seen = co_await std::move(ask);
  auto stopped = co_await std::move(stop);
  auto ended = actor.wait_for_stop();
  co_await std::move(ended);
  co_return told&& seen&&* seen == std::vector<int>{4} && stopped;
}

asio::awaitable<bool> watch_changed() {
  auto [tx, rx] = rt::watch<int>(0);
  Doomed<rt::WatchReceiver<int>> receiver(rx);
  auto changed = receiver->changed();
  receiver.destroy();
  tx.send(1);
  auto r = co_await std::move(changed);
  co_return r.has_value();
}

asio::awaitable<bool> broadcast_recv() {
  auto [tx, rx] = rt::broadcast<int>(4);
  Doomed<rt::BroadcastReceiver<int>> receiver(rx);
  auto next = receiver->recv();
  receiver.destroy();
  (void)tx.send(9);
  auto r = co_await std::move(next);
  co_return r&&* r == 9;
}

asio::awaitable<bool> oneshot_recv() {
  auto [tx, rx] = rt::oneshot<int>();
  Doomed<rt::OneshotReceiver<int>> receiver(std::move(rx));
  auto next = receiver->recv();
  receiver.destroy();
  const bool refused = !tx.send(1);
  auto r = co_await std::move(next);
  co_return refused && !r && r.error() == rt::OneshotError::Closed;
}

asio::awaitable<bool> join_set_join_next() {
  Doomed<rt::JoinSet<int>> set;
  set->spawn(add(1, 1));
  auto next = set->join_next();
  set.destroy();  // aborts what still runs
  auto r = co_await std::move(next);
  co_return r.has_value();
}

struct Case {
  const char* name;
  asio::awaitable<bool> (*run)();
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RtMethodCoroutines : public testing::TestWithParam<Case> {};

TEST_P(RtMethodCoroutines, RunAfterTheirObjectIsGone) {
  rt::Runtime runtime;
  auto r = runtime.handle().block_on(GetParam().run());
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

INSTANTIATE_TEST_SUITE_P(Methods, RtMethodCoroutines,
                         testing::Values(Case{"SenderSend", sender_send}, Case{"ReceiverRecv", receiver_recv},
                                         Case{"JoinHandleJoin", join_handle_join},
                                         Case{"TokenCancelled", token_cancelled},
                                         Case{"ActorTellAskStop", actor_ask_tell_stop},
                                         Case{"WatchChanged", watch_changed}, Case{"BroadcastRecv", broadcast_recv},
                                         Case{"OneshotRecv", oneshot_recv},
                                         Case{"JoinSetJoinNext", join_set_join_next}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
