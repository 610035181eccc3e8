// The microphone feed against real PulseAudio servers: selection, a device
// that vanishes and comes back under a lock, a server that dies or freezes,
// and the fan-out to consumers of which one stalls.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "microphone_test_support.h"
#include "rix/log/capture.h"
#include "rix/test_support/services.h"

namespace rix::recording::feeds::microphone {
namespace {

using namespace testing;
using rix::testing::PrivatePulse;
using rix::testing::TonePlayer;

std::string text(const std::expected<StreamConfig, SetInputError>& r) {
  return r ? std::string("ok") : r.error().display();
}

// Tests that load and unload devices do it on a daemon of their own: the
// shared one's list of devices is what other tests check.
#define REQUIRE_PRIVATE_PULSE(var)  \
  auto var = PrivatePulse::start(); \
  RIX_REQUIRE_SERVICE(var.has_value(), "a private PulseAudio daemon")

TEST(MicrophoneFeed, RecordsTheSelectedDeviceAndStopsItsWorkerOnRemoval) {
  REQUIRE_PRIVATE_PULSE(pulse);
  TestMicrophone mic(pulse->server(), "select");
  ASSERT_TRUE(mic.ok());
  TonePlayer tone(pulse->server(), mic.sink(), 440.0, 44100);
  FeedHarness h({.server = pulse->server()});
  auto rx = h.consumer();
  const auto config = h.select(mic.name());
  ASSERT_TRUE(config) << text(config);
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->sample_format, SampleFormat::I16);
  // The follow-up's report reaches the feed right after the outcome.
  for (int i = 0; i < 100 && !h.view().attached_label; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.view().attached_label, mic.name());

  const auto [buffers, heard] = until_tone(rx, 440.0, 44100);
  EXPECT_TRUE(heard);
  ASSERT_GT(buffers.size(), 5u);
  for (const auto& b : buffers) {
    EXPECT_EQ(b.input_id, 0u);
    EXPECT_EQ(b.channels, 2u);
  }
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    EXPECT_GE(std::get<timestamp::MachAbsoluteTime>(buffers[i].timestamp.value()).ticks,
              std::get<timestamp::MachAbsoluteTime>(buffers[i - 1].timestamp.value()).ticks);
  }
  EXPECT_TRUE(workers_settle_at(1, 1000ms)) << worker_threads();

  (void)h.feed.ask_blocking(RemoveInput{});
  EXPECT_TRUE(workers_gone(1000ms));
  EXPECT_FALSE(h.view().attached_label);
}

TEST(MicrophoneFeed, UnknownDeviceIsDeviceNotFound) {
  RIX_REQUIRE_PULSE();
  FeedHarness h;
  EXPECT_EQ(text(h.select("no microphone of this name")), "DeviceNotFound");
  // The follow-up's InputConnectFailed clears the pending selection.
  for (int i = 0; i < 100 && h.view().connecting_input_id; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.view().connecting_input_id);
  EXPECT_TRUE(workers_gone(1000ms));
}

// The device of a locked feed goes away mid-stream and comes back.
TEST(MicrophoneFeed, VanishedDeviceReportsAnErrorRecordsNothingElseAndReconnectsUnderTheLock) {
  REQUIRE_PRIVATE_PULSE(pulse);
  const auto server = pulse->server();
  TestMicrophone mic(server, "vanish");
  ASSERT_TRUE(mic.ok());
  TonePlayer tone(server, mic.sink(), 440.0, 44100);
  FeedHarness h({.server = server});
  auto rx = h.consumer();
  ASSERT_TRUE(h.select(mic.name()));
  auto lock = h.feed.ask_blocking(Lock{h.feed});
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ(text(h.select("priv_mic")), "FeedLocked");
  EXPECT_EQ(h.view().attached_input_id, 0u);
  ASSERT_GT(collect(rx, 500ms).size(), 0u);

  mic.unload();
  auto error = h.errors.recv_blocking_for(3s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->display(), "The audio device is no longer available");
  const auto error_at = timestamp::Instant::now();
  // Buffers already on their way may still come; none captured afterwards
  // (moved to another source, the stream would go on).
  for (const auto& b : collect(rx, 700ms)) EXPECT_LT(b.info.callback, error_at);
  EXPECT_EQ(h.view().attached_input_id, 0u);

  // Reconnecting while the device is missing fails and leaves the lock as it is.
  EXPECT_EQ(text(h.select(mic.name())), "DeviceNotFound");
  auto v = h.view();
  EXPECT_TRUE(v.locked);
  EXPECT_EQ(v.attached_input_id, 0u);

  ASSERT_TRUE(mic.load());
  const auto again = h.select(mic.name());
  ASSERT_TRUE(again) << text(again);
  // The follow-up's report reaches the feed right after the outcome.
  for (int i = 0; i < 100 && h.view().attached_input_id != 2u; ++i) std::this_thread::sleep_for(10ms);
  v = h.view();
  EXPECT_TRUE(v.locked);
  EXPECT_EQ(v.attached_input_id, 2u);
  const auto [buffers, heard] = until_tone(rx, 440.0, 44100);
  EXPECT_TRUE(heard);
  ASSERT_GT(buffers.size(), 5u);
  for (const auto& b : buffers) EXPECT_EQ(b.input_id, 2u);
  EXPECT_TRUE(workers_settle_at(1, 1000ms)) << worker_threads();  // the dead stream's worker has ended

  (*lock)->unlock_blocking();
  EXPECT_FALSE(h.view().locked);
}

TEST(MicrophoneFeed, ServerKilledMidStreamIsAnErrorAndRemovalDoesNotHang) {
  REQUIRE_PRIVATE_PULSE(pulse);
  FeedHarness h({.server = pulse->server()});
  auto rx = h.consumer();
  ASSERT_TRUE(h.select("priv_mic"));
  ASSERT_GT(collect(rx, 500ms).size(), 0u);
  pulse->kill();
  auto error = h.errors.recv_blocking_for(3s);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->display().starts_with("The audio server connection ended: ")) << error->display();
  const auto t0 = std::chrono::steady_clock::now();
  (void)h.feed.ask_blocking(RemoveInput{});
  EXPECT_TRUE(workers_gone(1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  // Nothing to open any more: a clean error, not a hang.
  const auto r = h.select("priv_mic", 5000ms);
  EXPECT_FALSE(r);
  EXPECT_NE(text(r), "no answer in time");
}

// A server that stops answering: the selection times out, a newer selection
// cancels an older one, and a running stream still stops at once.
TEST(MicrophoneFeed, FrozenServerTimesOutCancelsAndStopsWithinBounds) {
  REQUIRE_PRIVATE_PULSE(pulse);
  // Room for a first, healthy open under a sanitizer's slowdown.
  FeedHarness h({.server = pulse->server(), .setup_timeout = 2s});
  const auto opened = h.select("priv_mic");
  ASSERT_TRUE(opened) << text(opened);
  // Attached once the follow-up's report arrives (a newer selection before
  // that would drop it).
  for (int i = 0; i < 100 && !h.view().attached_input_id; ++i) std::this_thread::sleep_for(10ms);
  pulse->freeze();

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(text(h.select("priv_mic")), "Timed out opening the microphone. Reconnect it or choose another microphone.");
  // Bounded by the 2 s set-up time-out, with room for a loaded machine; a
  // hang would be the 10 s selection deadline or for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
  // The old input stays attached: the timed-out selection never replaced it.
  EXPECT_EQ(h.view().attached_input_id, 0u);

  auto first = h.set_input("priv_mic");
  ASSERT_TRUE(first);
  auto second = h.set_input("priv_mic");
  ASSERT_TRUE(second);
  auto r = first->wait_blocking_for(2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), "Microphone setup was cancelled by a newer selection");

  t0 = std::chrono::steady_clock::now();
  (void)h.feed.ask_blocking(RemoveInput{});
  EXPECT_TRUE(workers_gone(4s)) << worker_threads() << " workers left";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  r = second->wait_blocking_for(2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), "Microphone setup was cancelled by a newer selection");
  pulse->thaw();
}

MicrophoneSamples numbered(std::uint32_t n) {
  MicrophoneSamples m;
  m.data = std::make_shared<const std::vector<std::byte>>(64);
  m.input_id = n;
  m.sample_rate = 48000;
  m.channels = 1;
  return m;
}

TEST(MicrophoneFeed, StalledConsumerNeverHoldsUpTheOthers) {
  FeedHarness h({.stall_report_interval = 1s});
  constexpr std::uint32_t kCount = 300;
  auto a = h.consumer(kCount);
  auto [stalled_tx, stalled_rx] = rt::channel<MicrophoneSamples>(1);
  // The pipeline's health channel is installed after the consumer was added:
  // the shared sender reaches it all the same.
  rix::recording::SharedHealthSender health;
  (void)h.feed.ask_blocking(AddLabelledSender{"stalled-track", stalled_tx, health});
  auto [health_tx, health_rx] = rix::recording::health_channel();
  health.set(health_tx);
  auto c = h.consumer(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    (void)h.feed.ask_blocking(numbered(i));
    // Handing a buffer on never waits for the stalled consumer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << i;
    if (i == 100) std::this_thread::sleep_for(1100ms);  // past the report interval
  }
  for (auto* rx : {&a, &c}) {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      auto m = rx->try_recv();
      ASSERT_TRUE(m.has_value()) << i;
      EXPECT_EQ(m->input_id, i);
    }
  }
  EXPECT_EQ(stalled_rx.try_recv()->input_id, 0u);  // what fitted before it stalled
  EXPECT_EQ(stalled_rx.try_recv()->input_id, 1u);
  EXPECT_FALSE(stalled_rx.try_recv().has_value());
  using Stalled = rix::recording::PipelineHealthEvent::PipelineStalled;
  std::vector<Stalled> reports;
  while (auto e = health_rx.try_recv()) {
    ASSERT_NE(e->as<Stalled>(), nullptr) << e->name();
    reports.push_back(*e->as<Stalled>());
  }
  ASSERT_EQ(reports.size(), 2u);  // at once, then once more after the interval
  EXPECT_EQ(reports[0].source, "stalled-track");
  EXPECT_EQ(reports[0].waited_ms, 0u);
  EXPECT_GE(reports[1].waited_ms, 1000u);
}

TEST(MicrophoneFeed, ClosedConsumersAreRemovedInOnePass) {
  FeedHarness h;
  std::vector<rt::Receiver<MicrophoneSamples>> receivers;
  for (int i = 0; i < 5; ++i) {
    auto [tx, rx] = rt::channel<MicrophoneSamples>(4);
    (void)h.feed.ask_blocking(AddLabelledSender{std::to_string(i), tx, std::nullopt});
    receivers.push_back(std::move(rx));
  }
  { auto gone = std::move(receivers[1]); }
  { auto gone = std::move(receivers[3]); }
  rix::log::ScopedCapture logs;
  (void)h.feed.ask_blocking(numbered(0));
  EXPECT_EQ(h.view().sender_labels, (std::vector<std::string>{"0", "4", "2"}));
  EXPECT_TRUE(logs->find("Removing 2 closed audio senders"));
  EXPECT_TRUE(logs->find("Audio sender 3 closed, will be removed"));
}

TEST(MicrophoneFeed, StaleLockIsReleasedByTheNextLockAndOldUnlocksAreIgnored) {
  RIX_REQUIRE_PULSE();
  FeedHarness h({.first_input_id = 4294967295u});
  ASSERT_TRUE(h.select("virtual_mic"));
  for (int i = 0; i < 100 && !h.view().attached_input_id; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.view().attached_input_id, 4294967295u);
  {
    auto lock = h.feed.ask_blocking(Lock{h.feed});
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ((*lock)->generation(), 1u);
  }  // dropped without unlocking
  rix::log::ScopedCapture logs;
  EXPECT_EQ(text(h.select("another microphone")), "FeedLocked");  // SetInput does not release it
  EXPECT_FALSE(logs->find("Detected stale microphone feed lock, auto-recovering"));
  auto lock = h.feed.ask_blocking(Lock{h.feed});
  ASSERT_TRUE(lock && *lock);
  EXPECT_TRUE(logs->find("Detected stale microphone feed lock, auto-recovering"));
  EXPECT_EQ((*lock)->generation(), 2u);
  EXPECT_EQ((*lock)->label(), "virtual_mic");

  (void)h.feed.ask_blocking(Unlock{1});
  EXPECT_TRUE(logs->find("Ignoring stale microphone unlock (msg gen 1 != current 2)"));
  EXPECT_TRUE(h.view().locked);
  (void)h.feed.ask_blocking(RemoveInput{});
  EXPECT_TRUE(logs->find("Microphone feed RemoveInput deferred: feed is locked by an active consumer"));
  EXPECT_TRUE(h.view().attached_label);
  (*lock)->unlock_blocking();
  EXPECT_FALSE(h.view().locked);

  // The input ids wrap.
  ASSERT_TRUE(h.select("virtual_mic"));
  for (int i = 0; i < 100 && h.view().attached_input_id != 0u; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.view().attached_input_id, 0u);
  EXPECT_TRUE(workers_settle_at(1, 1000ms)) << worker_threads();  // the replaced input's worker has ended
}

}  // namespace
}  // namespace rix::recording::feeds::microphone
