// Record streams against real PulseAudio servers: the shared one of the test
// services (with sources of the test's own, loaded and unloaded with pactl)
// and private daemons for a server that dies or stops answering.

#include "rix/pulse/record_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "rix/test_support/pulse_server.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"

namespace rix::pulse {
namespace {

using namespace std::chrono_literals;
using rix::testing::environment_pulse_server;
using rix::testing::TestMicrophone;
using rix::testing::tone_level;
using rix::testing::TonePlayer;

// What the callbacks saw.
struct Capture {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<float> samples;
  std::vector<CaptureTimes> times;
  std::vector<std::size_t> fragment_bytes;
  std::optional<Error> error;
  std::int64_t error_at_ns = 0;
  std::size_t fragments_after_error = 0;

  RecordCallbacks callbacks() {
    return {[this](std::span<const std::byte> data, const CaptureTimes& t) {
              std::lock_guard lock(mutex);
              if (error) ++fragments_after_error;
              const auto* f = reinterpret_cast<const float*>(data.data());
              samples.insert(samples.end(), f, f + data.size() / sizeof(float));
              times.push_back(t);
              fragment_bytes.push_back(data.size());
              cv.notify_all();
            },
            [this](const Error& e) {
              std::lock_guard lock(mutex);
              error = e;
              timespec ts{};
              clock_gettime(CLOCK_MONOTONIC, &ts);
              error_at_ns = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
              cv.notify_all();
            }};
  }
  bool wait_samples(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return samples.size() >= n; });
  }
  bool wait_error(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return error.has_value(); });
  }
};

RecordOptions mono48k(std::string server, std::string source) {
  RecordOptions o;
  o.server = std::move(server);
  o.source = std::move(source);
  o.spec = {RecordFormat::F32, 48000, 1};
  o.deadline = std::chrono::steady_clock::now() + 5s;
  return o;
}

TEST(CaptureLatency, BoundedUntilTimingSettles) {
  CaptureLatency l(20ms);
  EXPECT_EQ(l.unsettled_cap(), 40ms);
  EXPECT_FALSE(l.settled());
  // An early reading of 600 ms is cut to the cap; a small one is kept.
  EXPECT_EQ(l.apply(600ms), 40ms);
  EXPECT_EQ(l.apply(12ms), 12ms);
  EXPECT_EQ(l.apply(std::nullopt), 20ms);
  EXPECT_EQ(l.apply(-5ms), 0ms);
  for (int i = 0; i < CaptureLatency::kSettleUpdates; ++i) l.timing_updated();
  EXPECT_TRUE(l.settled());
  EXPECT_EQ(l.apply(600ms), 600ms);
  EXPECT_EQ(l.apply(5s), 2s);  // the ceiling holds even then
  EXPECT_EQ(CaptureLatency(100ms).unsettled_cap(), 200ms);
}

TEST(PulseDevices, MicrophonesLeaveMonitorsOutAndSystemAudioIsTheDefaultSinksMonitor) {
  RIX_REQUIRE_PULSE();
  ASSERT_OK_AND_ASSIGN(const Snapshot s, introspect({.deadline = std::chrono::steady_clock::now() + 2s}));
  for (const auto& mic : microphones(s)) EXPECT_FALSE(mic.monitor) << mic.name;
  const auto mics = microphones(s);
  EXPECT_TRUE(std::any_of(mics.begin(), mics.end(), [](const Device& d) { return d.name == "virtual_mic"; }));
  const auto system = system_audio_source(s);
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->name, "rec_out.monitor");
  EXPECT_TRUE(system->monitor);
}

// Tests that load and unload sources, or kill or freeze the server, run a
// daemon of their own: the shared one's list of devices is what other tests
// check.
#define REQUIRE_PRIVATE_PULSE(var)                \
  auto var = rix::testing::PrivatePulse::start(); \
  RIX_REQUIRE_SERVICE(var.has_value(), "a private PulseAudio daemon")

TEST(RecordStream, RecordsTheToneOfItsSourceWithCaptureInstantsBeforeHandOver) {
  REQUIRE_PRIVATE_PULSE(pulse);
  const std::string server = pulse->server();
  TestMicrophone src(server, "tone");
  ASSERT_TRUE(src.ok());
  TonePlayer tone(server, src.sink(), 440.0);
  Capture cap;
  ASSERT_OK_AND_ASSIGN(auto stream, RecordStream::open(mono48k(server, src.name()), cap.callbacks()));
  EXPECT_EQ(stream->fragment_frames(), 960u);  // 20 ms
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(cap.mutex);
    EXPECT_TRUE(cap.samples.empty()) << "a corked stream delivers nothing";
  }
  ASSERT_OK(stream->start(std::chrono::steady_clock::now() + 2s));
  // The tone may start late on a busy machine: some half second of the
  // first three carries it, none anything else.
  ASSERT_TRUE(cap.wait_samples(48000 * 3, 10s));
  std::lock_guard lock(cap.mutex);
  double best = 0.0;
  for (std::size_t at = 0; at + 24000 <= 48000 * 3; at += 24000) {
    const std::vector<float> window(cap.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                    cap.samples.begin() + static_cast<std::ptrdiff_t>(at + 24000));
    best = std::max(best, tone_level(window, 440.0, 48000));
    EXPECT_LT(tone_level(window, 1000.0, 48000), 0.02);
  }
  EXPECT_GT(best, 0.3);
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < cap.times.size(); ++i) {
    const auto& t = cap.times[i];
    EXPECT_LE(t.capture_ns, t.callback_ns);
    EXPECT_LE(t.latency_ns, 2'000'000'000);
    // Fragments as the stream asked for them (the server's smaller pieces gathered).
    EXPECT_GE(cap.fragment_bytes[i], 960 * sizeof(float));
    EXPECT_EQ(cap.fragment_bytes[i] % sizeof(float), 0u);
    if (i > 0) {
      EXPECT_GE(t.capture_ns, previous - 5'000'000) << "fragment " << i;
    }
    previous = t.capture_ns;
  }
  // The first fragments come while timing settles: their latency is capped.
  EXPECT_LE(cap.times.front().latency_ns, 40'000'000);
}

TEST(RecordStream, SourceThatVanishesEndsTheStreamInsteadOfMovingIt) {
  REQUIRE_PRIVATE_PULSE(pulse);
  const std::string server = pulse->server();
  TestMicrophone src(server, "vanish");
  ASSERT_TRUE(src.ok());
  Capture cap;
  ASSERT_OK_AND_ASSIGN(auto stream, RecordStream::open(mono48k(server, src.name()), cap.callbacks()));
  ASSERT_OK(stream->start(std::chrono::steady_clock::now() + 2s));
  ASSERT_TRUE(cap.wait_samples(4800, 5s));
  src.unload();
  ASSERT_TRUE(cap.wait_error(3s));
  EXPECT_EQ(cap.error->display(), "The audio device is no longer available");
  EXPECT_EQ(cap.error->kind(), ErrorKind::NotFound);
  // Moved to another source, the stream would go on delivering.
  std::this_thread::sleep_for(500ms);
  std::lock_guard lock(cap.mutex);
  EXPECT_EQ(cap.fragments_after_error, 0u);
}

TEST(RecordStream, MissingSourceIsNotFound) {
  RIX_REQUIRE_PULSE();
  Capture cap;
  auto r = RecordStream::open(mono48k(environment_pulse_server(), "rixtest_no_such_source"), cap.callbacks());
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r, IsErrorOfKind(ErrorKind::NotFound));
}

TEST(RecordStream, ServerKilledMidStreamIsAnErrorNotAHang) {
  REQUIRE_PRIVATE_PULSE(pulse);
  Capture cap;
  ASSERT_OK_AND_ASSIGN(auto stream, RecordStream::open(mono48k(pulse->server(), "priv_mic"), cap.callbacks()));
  ASSERT_OK(stream->start(std::chrono::steady_clock::now() + 2s));
  ASSERT_TRUE(cap.wait_samples(4800, 5s));
  pulse->kill();
  ASSERT_TRUE(cap.wait_error(3s));
  EXPECT_TRUE(cap.error->display().starts_with("The audio server connection ended: ")) << cap.error->display();
  const auto t0 = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(RecordStream, FrozenServerTimesOutOpeningAndClosesWithoutWaiting) {
  REQUIRE_PRIVATE_PULSE(pulse);
  Capture running;
  ASSERT_OK_AND_ASSIGN(auto stream, RecordStream::open(mono48k(pulse->server(), "priv_mic"), running.callbacks()));
  ASSERT_OK(stream->start(std::chrono::steady_clock::now() + 2s));
  ASSERT_TRUE(running.wait_samples(4800, 5s));
  pulse->freeze();

  Capture cap;
  auto options = mono48k(pulse->server(), "priv_mic");
  options.deadline = std::chrono::steady_clock::now() + 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = RecordStream::open(options, cap.callbacks());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_THAT(r, IsErrorOfKind(ErrorKind::TimedOut));

  // Cancellation ends the wait as well.
  options.deadline = std::chrono::steady_clock::now() + 10s;
  std::atomic<bool> cancel{false};
  options.cancelled = [&] { return cancel.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto t1 = std::chrono::steady_clock::now();
  r = RecordStream::open(options, cap.callbacks());
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
  EXPECT_THAT(r, IsErrorOfKind(ErrorKind::Cancelled));

  const auto t2 = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t2, 1s);
  pulse->thaw();
}

}  // namespace
}  // namespace rix::pulse
