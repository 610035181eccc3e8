// Bounded-channel throughput (task to task, thread to task), actor ask round
// trip, against a plain mutex + condition-variable queue between two threads.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "rix/rt/actor.h"
#include "rix/rt/channel.h"
#include "rix/rt/runtime.h"

namespace rt = rix::rt;

namespace {

constexpr int kMessages = 100'000;
constexpr std::size_t kCapacity = 64;

asio::awaitable<void> produce(rt::Sender<int> tx, int n) {
  for (int i = 0; i < n; ++i) (void)co_await tx.send(i);
}

asio::awaitable<long> consume(rt::Receiver<int> rx) {
  long sum = 0;
  while (auto v = co_await rx.recv()) sum += *v;
  co_return sum;
}

void BM_ChannelTaskToTask(benchmark::State& state) {
  rt::Runtime runtime;
  for (auto _ : state) {
    auto [tx, rx] = rt::channel<int>(kCapacity);
    auto consumer = runtime.handle().spawn(consume(std::move(rx)));
    auto producer = runtime.handle().spawn(produce(std::move(tx), kMessages));
    benchmark::DoNotOptimize(consumer.join_blocking());
    (void)producer.join_blocking();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ChannelTaskToTask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelThreadToTask(benchmark::State& state) {
  rt::Runtime runtime;
  for (auto _ : state) {
    auto [tx, rx] = rt::channel<int>(kCapacity);
    auto consumer = runtime.handle().spawn(consume(std::move(rx)));
    std::thread producer([tx = std::move(tx)] {
      for (int i = 0; i < kMessages; ++i) (void)tx.send_blocking(i);
    });
    producer.join();
    benchmark::DoNotOptimize(consumer.join_blocking());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ChannelThreadToTask)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a bounded queue under one mutex with two condition variables.
class PlainQueue {
 public:
  void push(int v) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return queue_.size() < kCapacity; });
    queue_.push_back(v);
    not_empty_.notify_one();
  }
  std::optional<int> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (queue_.empty()) return std::nullopt;
    int v = queue_.front();
    queue_.pop_front();
    not_full_.notify_one();
    return v;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<int> queue_;
  bool done_ = false;
};

void BM_MutexCondvarThreadToThread(benchmark::State& state) {
  for (auto _ : state) {
    PlainQueue q;
    long sum = 0;
    std::thread consumer([&] {
      while (auto v = q.pop()) sum += *v;
    });
    for (int i = 0; i < kMessages; ++i) q.push(i);
    q.finish();
    consumer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MutexCondvarThreadToThread)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Echo {
  asio::awaitable<int> handle(int v) { co_return v + 1; }
};

constexpr int kAsks = 20'000;

void BM_ActorAskRoundTrip(benchmark::State& state) {
  rt::Runtime runtime;
  auto actor = rt::ActorRef<Echo>::spawn(runtime.handle(), Echo{}, "Echo");
  for (auto _ : state) {
    auto r = runtime.handle().block_on([](rt::ActorRef<Echo> a) -> asio::awaitable<int> {
      int v = 0;
      for (int i = 0; i < kAsks; ++i) v = *co_await a.ask(v);
      co_return v;
    }(actor));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kAsks);
}
BENCHMARK(BM_ActorAskRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline round trip: request and reply through two plain queues.
void BM_MutexCondvarRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    PlainQueue requests, replies;
    std::thread server([&] {
      while (auto v = requests.pop()) replies.push(*v + 1);
    });
    int v = 0;
    for (int i = 0; i < kAsks; ++i) {
      requests.push(v);
      v = *replies.pop();
    }
    requests.finish();
    server.join();
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * kAsks);
}
BENCHMARK(BM_MutexCondvarRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
