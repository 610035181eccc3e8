// The microphone data callback driven with buffers at chosen instants: rate
// inference, holding back until settled, timestamps, and refused hand-overs.

#include "rix/recording/feeds/microphone/stream_callbacks.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace rix::recording::feeds::microphone {
namespace {

using timestamp::Duration;
using timestamp::Instant;

Instant at_ms(double ms) {
  const auto ns = static_cast<std::int64_t>(ms * 1e6) + 1'000'000'000'000;  // well after boot
  return Instant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

struct Harness {
  std::vector<MicrophoneSamples> sent;
  DroppedCounter dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool refuse = false;
  MicrophoneDataCallback callback;

  explicit Harness(std::uint32_t rate, Duration compensation = Duration::zero(), timestamp::Timebase tb = {1, 1})
      : callback(
            MicrophoneDataCallback::Config{rate, 1, SampleFormat::F32, 9, compensation, tb},
            [this](MicrophoneSamples m) -> std::expected<void, rt::ActorError> {
              if (refuse) return std::unexpected(rt::ActorError(rt::ActorError::Kind::MailboxFull));
              sent.push_back(std::move(m));
              return {};
            },
            dropped) {}

  void feed(std::size_t frames, double capture_ms) {
    std::vector<std::byte> bytes(frames * sizeof(float));
    callback(bytes, CallbackInfo{at_ms(capture_ms + 1), at_ms(capture_ms)});
  }
};

std::uint64_t ticks(const MicrophoneSamples& m) {
  return std::get<timestamp::MachAbsoluteTime>(m.timestamp.value()).ticks;
}

TEST(MicrophoneCallback, AdoptsTheRateFramesReallyArriveAtAfterThreeMeasurements) {
  rix::log::ScopedCapture logs;
  Harness h(48000);
  // 441 frames every 10 ms: 44,100 frames a second on a stream set to 48 kHz.
  for (int i = 0; i < 4; ++i) h.feed(441, i * 10.0);
  EXPECT_FALSE(h.callback.settled());
  EXPECT_TRUE(h.sent.empty());
  h.feed(441, 40.0);  // the fourth interval: first measurement
  EXPECT_TRUE(h.callback.settled());
  ASSERT_EQ(h.sent.size(), 5u);
  for (const auto& m : h.sent) EXPECT_EQ(m.sample_rate, 48000u);
  for (int i = 5; i < 13; ++i) h.feed(441, i * 10.0);
  ASSERT_EQ(h.sent.size(), 13u);
  EXPECT_EQ(h.sent[11].sample_rate, 48000u);
  EXPECT_EQ(h.sent[12].sample_rate, 44100u);
  EXPECT_EQ(h.callback.effective_rate(), 44100u);
  const auto adjusted = logs->find("Microphone callback sample rate adjusted");
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(std::get<std::uint64_t>(*adjusted->field("configured_rate")), 48000u);
  EXPECT_EQ(std::get<std::uint64_t>(*adjusted->field("previous_rate")), 48000u);
  EXPECT_EQ(std::get<std::uint64_t>(*adjusted->field("inferred_rate")), 44100u);
  EXPECT_EQ(logs->count("🎤 First audio callback - data size: 1764 bytes, frames: 441, format: F32, rate: 48000"), 1u);
}

TEST(MicrophoneCallback, SettlingTable) {
  struct Case {
    const char* what;
    std::uint32_t configured;
    std::size_t frames;
    double spacing_ms;
    std::size_t settles_at;  // buffers fed when first settled
    std::uint32_t rate;      // the rate the first buffers carry
  };
  const Case cases[] = {
      {"within 5% of the configured rate", 48000, 470, 10.0, 5, 48000},
      {"30 kHz: no decision until the 32nd buffer", 48000, 300, 10.0, 32, 48000},
      {"callbacks 300 ms apart restart the measurement", 48000, 14400, 300.0, 32, 48000},
      {"callbacks 1 ms apart restart the measurement", 48000, 48, 1.0, 32, 48000},
  };
  for (const auto& c : cases) {
    Harness h(c.configured);
    std::size_t fed = 0;
    while (!h.callback.settled() && fed < 100) h.feed(c.frames, static_cast<double>(fed++) * c.spacing_ms);
    EXPECT_EQ(fed, c.settles_at) << c.what;
    ASSERT_EQ(h.sent.size(), c.settles_at) << c.what;
    EXPECT_EQ(h.sent.front().sample_rate, c.rate) << c.what;
    EXPECT_EQ(h.callback.pending(), 0u) << c.what;
  }
}

TEST(MicrophoneCallback, HeldBuffersThatStartTooEarlyMoveToThePreviousEnd) {
  rix::log::ScopedCapture logs;
  Harness h(48000);
  // 10 ms buffers. The second starts 3 ms before the first ends (kept); the
  // rest are stamped 1 ms apart (moved); no interval counts, so the 32nd
  // buffer settles by force.
  h.feed(480, 0.0);
  h.feed(480, 7.0);
  for (int i = 2; i < 32; ++i) h.feed(480, 7.0 + (i - 1));
  ASSERT_EQ(h.sent.size(), 32u);
  const std::uint64_t t0 = ticks(h.sent[0]);
  EXPECT_EQ(ticks(h.sent[1]) - t0, 7'000'000u);
  EXPECT_EQ(ticks(h.sent[2]) - t0, 17'000'000u);
  EXPECT_EQ(ticks(h.sent[31]) - t0, 307'000'000u);
  for (std::size_t i = 1; i < h.sent.size(); ++i) EXPECT_GE(ticks(h.sent[i]), ticks(h.sent[i - 1]));
  const auto normalised = logs->find("Normalized stale pending microphone timestamps");
  ASSERT_TRUE(normalised);
  EXPECT_EQ(std::get<std::uint64_t>(*normalised->field("adjusted_frames")), 30u);
}

TEST(MicrophoneCallback, TimestampIsHostTicksMinusTheCompensation) {
  // 3 ticks every 125 ns.
  Harness h(48000, Duration::from_millis(10), {125, 3});
  for (int i = 0; i < 5; ++i) h.feed(480, i * 10.0);
  ASSERT_EQ(h.sent.size(), 5u);
  const Instant capture = at_ms(0);
  const std::uint64_t ns = static_cast<std::uint64_t>(capture.secs) * 1'000'000'000 + capture.nanos;
  EXPECT_EQ(ticks(h.sent[0]), (ns - 10'000'000) * 3 / 125);
  EXPECT_EQ(h.sent[0].input_id, 9u);
  EXPECT_EQ(h.sent[0].frames(), 480u);
  EXPECT_EQ(h.sent[0].info.capture, capture);
}

TEST(MicrophoneCallback, RefusedBuffersAreCountedAndLogged) {
  rix::log::ScopedCapture logs;
  Harness h(48000);
  h.refuse = true;
  for (int i = 0; i < 7; ++i) h.feed(480, i * 10.0);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(h.dropped->load(), 7u);
  EXPECT_EQ(logs->count("Failed to enqueue microphone samples: mailbox full"), 7u);
}

TEST(MicrophoneErrors, FirstLoggedEveryOneForwardedWhileThereIsRoom) {
  rix::log::ScopedCapture logs;
  auto [tx, rx] = rt::exact_channel<Error>(2);
  MicrophoneErrorHandler handler(tx);
  for (int i = 0; i < 4; ++i) handler(Error(fmt::format("gone {}", i)));
  EXPECT_EQ(logs->count("Microphone stream error: gone 0"), 1u);
  EXPECT_EQ(logs->count("Microphone stream error: gone 1"), 0u);
  EXPECT_EQ(rx.try_recv()->display(), "gone 0");
  EXPECT_EQ(rx.try_recv()->display(), "gone 1");
  EXPECT_FALSE(rx.try_recv().has_value());
  { auto drop = std::move(rx); }
  handler(Error("after the receiver"));  // nobody listens: nothing happens
}

}  // namespace
}  // namespace rix::recording::feeds::microphone
