#include "rix/recording/output_pipeline/core/audio_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "rix/log/capture.h"
#include "rix/recording/sources/microphone/resampler.h"
#include "rix/recording/sources/microphone/silence.h"
#include "rix/test_support/result.h"

namespace rix::recording {
namespace {

using media_info::AudioInfo;
using media_info::SampleKind;
using media_info::SampleLayout;
using timestamp::Duration;
using timestamp::Instant;
using timestamp::Timestamps;

Duration ms(double v) { return Duration::from_nanos(static_cast<std::uint64_t>(std::llround(v * 1e6))); }

AudioInfo info(SampleKind kind, SampleLayout layout, std::uint32_t rate, std::size_t channels) {
  AudioInfo i;
  i.sample_format = {kind, layout};
  i.sample_rate = rate;
  i.channels = channels;
  i.time_base = {1, static_cast<std::int32_t>(rate)};
  return i;
}

TEST(AudioTimestampGenerator, CountsSamples) {
  AudioTimestampGenerator gen(nullptr, 48000);
  EXPECT_EQ(gen.next_timestamp(1024).saturating_nanos(), 0u);
  EXPECT_EQ(gen.next_timestamp(1024).saturating_nanos(), 21'333'333u);
  EXPECT_EQ(gen.next_timestamp(1024).saturating_nanos(), 42'666'666u);
  EXPECT_EQ(gen.samples_written(), 3072u);
}

TEST(AudioTimestampGenerator, SilenceRoundsHalfAwayFromZero) {
  AudioTimestampGenerator a(nullptr, 48000);
  EXPECT_EQ(a.advance_by_duration(ms(10.4)), 499u);
  AudioTimestampGenerator b(nullptr, 48000);
  EXPECT_EQ(b.advance_by_duration(ms(10.5)), 504u);
  AudioTimestampGenerator zero(nullptr, 0);
  EXPECT_EQ(zero.next_timestamp(100), Duration::zero());
}

TEST(AudioTimestampGenerator, PublishesInTheCounterRate) {
  auto counter = std::make_shared<SharedAudioSampleCounter>(Timestamps::now(), 48000);
  AudioTimestampGenerator gen(counter, 44100);
  gen.next_timestamp(44100);
  EXPECT_EQ(counter->count.load(), 48000u);
  AudioTimestampGenerator same(counter, 0);  // a zero rate takes the counter's
  EXPECT_EQ(same.sample_rate(), 48000u);
}

TEST(AudioGapTracker, GapWarningsAreSpacedFiveSeconds) {
  log::ScopedCapture logs;
  AudioGapTracker tracker(Timestamps::now(), false);
  const Instant t0 = Instant::now();
  tracker.record_insertion_at(ms(100), t0);
  tracker.record_insertion_at(ms(100), t0 + Duration::from_secs(4));
  tracker.record_insertion_at(ms(100), t0 + Duration::from_secs(5));
  EXPECT_EQ(logs->count("Audio gap detected, inserting silence"), 2u);
  EXPECT_EQ(tracker.insertion_count(), 3u);
  EXPECT_EQ(tracker.total_silence(), ms(300));
  auto e = logs->find("Audio gap detected, inserting silence");
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("threshold_ms")), 70u);
}

TEST(AudioGapTracker, StartupOverlapsAreTheFirstThreeFrames) {
  AudioGapTracker tracker(Timestamps::now(), true);
  EXPECT_EQ(tracker.threshold(), ms(160));
  tracker.record_overlap(ms(10), true, 2);
  tracker.record_overlap(ms(10), true, 3);
  tracker.record_overlap(ms(5), false, 0);
  EXPECT_EQ(tracker.startup_overlap_trimmed(), ms(15));
  EXPECT_EQ(tracker.total_overlap_trimmed(), ms(25));
  EXPECT_EQ(tracker.overlap_dropped_frames(), 2u);
  EXPECT_EQ(tracker.startup_overlap_dropped_frames(), 1u);
  EXPECT_EQ(tracker.overlap_events(), 3u);
}

TEST(AudioGapTracker, ExpectedOffsetIsTheSmallerOfMediaAndWall) {
  const auto epoch = Timestamps::now();
  AudioGapTracker tracker(epoch, false);
  EXPECT_EQ(tracker.expected_offset(epoch.instant, Duration::zero(), epoch.instant), std::nullopt);
  tracker.anchor(epoch.instant + ms(200), epoch.instant + ms(200));
  EXPECT_EQ(*tracker.track_start_offset(), ms(200));
  // Media position 1 s; wall position 0.5 s + 100 ms.
  EXPECT_EQ(*tracker.expected_offset(epoch.instant + ms(1200), Duration::zero(), epoch.instant + ms(700)), ms(600));
  // Wall well ahead: the media position counts; pauses come off both.
  EXPECT_EQ(*tracker.expected_offset(epoch.instant + ms(1200), ms(300), epoch.instant + ms(5000)), ms(700));
  // A capture before the first one is position zero.
  EXPECT_EQ(*tracker.expected_offset(epoch.instant, Duration::zero(), epoch.instant + ms(5000)), Duration::zero());
}

TEST(AudioEpoch, LaterArmTimeOnly) {
  const auto start = Timestamps::now();
  RecordingStartGate gate(start.instant);
  EXPECT_EQ(audio_epoch(start, &gate), start);  // unarmed: the fail-safe is not triggered
  EXPECT_EQ(audio_epoch(start, nullptr), start);
  Timestamps early = start;
  early.instant = start.instant - ms(100);
  RecordingStartGate g2(start.instant);
  g2.arm_at(early);
  EXPECT_EQ(audio_epoch(start, &g2), start);
  Timestamps late = start;
  late.instant = start.instant + ms(100);
  RecordingStartGate g3(start.instant);
  g3.arm_at(late);
  EXPECT_EQ(audio_epoch(start, &g3), late);
}

media_info::FramePtr ramp(SampleLayout layout, int samples, int channels) {
  auto frame = create_silence_frame(info(SampleKind::I16, layout, 48000, static_cast<std::size_t>(channels)),
                                    static_cast<std::uint64_t>(samples));
  EXPECT_TRUE(frame);
  for (int c = 0; c < (layout == SampleLayout::Planar ? channels : 1); ++c) {
    auto* p = reinterpret_cast<std::int16_t*>((*frame)->extended_data[c]);
    const int n = layout == SampleLayout::Planar ? samples : samples * channels;
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::int16_t>(i + 1000 * c);
  }
  return std::move(*frame);
}

TEST(TrimAudioFrameFront, Cases) {
  for (auto layout : {SampleLayout::Planar, SampleLayout::Packed}) {
    auto frame = ramp(layout, 100, 2);
    EXPECT_EQ(trim_audio_frame_front(*frame, 100), std::nullopt);
    auto one = trim_audio_frame_front(*frame, 99);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)->nb_samples, 1);
    const auto* p = reinterpret_cast<const std::int16_t*>((*one)->extended_data[0]);
    if (layout == SampleLayout::Planar) {
      EXPECT_EQ(p[0], 99);
      EXPECT_EQ(reinterpret_cast<const std::int16_t*>((*one)->extended_data[1])[0], 1099);
    } else {
      EXPECT_EQ(p[0], 198);
      EXPECT_EQ(p[1], 199);
    }
    auto full = trim_audio_frame_front(*frame, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)->nb_samples, 100);
    EXPECT_NE((*full)->extended_data[0], frame->extended_data[0]);  // a copy
  }
}

TEST(AudioTailPadding, OnlyForward) {
  EXPECT_EQ(audio_tail_padding_duration(Duration::from_secs(5), Duration::from_secs(4)), Duration::zero());
  EXPECT_EQ(audio_tail_padding_duration(Duration::from_secs(4), Duration::from_secs(5)), Duration::from_secs(1));
}

TEST(SilenceFrames, ZeroedWithTheStandardLayout) {
  auto frame = create_silence_frame(info(SampleKind::F32, SampleLayout::Planar, 48000, 0), 480);
  ASSERT_OK(frame);
  EXPECT_EQ((*frame)->ch_layout.nb_channels, 1);  // 0 channels read as mono
  EXPECT_EQ((*frame)->nb_samples, 480);
  const auto* p = reinterpret_cast<const float*>((*frame)->extended_data[0]);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(p[i], 0.0f);
  auto noisy = ramp(SampleLayout::Planar, 64, 2);
  silence_frame_payload(*noisy);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 64; ++i) ASSERT_EQ(reinterpret_cast<const std::int16_t*>(noisy->extended_data[c])[i], 0);
}

TEST(MicResampler, UnsupportedFormatsGiveNothing) {
  const auto target = info(SampleKind::F32, SampleLayout::Planar, 48000, 2);
  EXPECT_FALSE(MicResampler::create(48000, 2, SampleKind::None, target));
  EXPECT_TRUE(MicResampler::create(44100, 1, SampleKind::I16, target));
}

TEST(MicResampler, TenChannelsThroughAnEightChannelView) {
  const auto target = info(SampleKind::F32, SampleLayout::Planar, 48000, 2);
  auto r = MicResampler::create(48000, 10, SampleKind::I16, target);
  ASSERT_TRUE(r);
  std::vector<std::int16_t> samples(480 * 10, 1000);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2);
  auto out = r->resample(bytes, 48000, 10, SampleKind::I16, Instant{1, 0});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->first, timestamp::Timestamp(Instant{1, 0}));
  EXPECT_EQ(out->second->ch_layout.nb_channels, 2);
  EXPECT_GT(out->second->nb_samples, 0);
  EXPECT_FALSE(r->resample(bytes, 48000, 10, SampleKind::None, Instant{1, 0}));
}

TEST(MicResampler, ConvertsRate) {
  const auto target = info(SampleKind::F32, SampleLayout::Planar, 48000, 1);
  auto r = MicResampler::create(16000, 1, SampleKind::F32, target);
  ASSERT_TRUE(r);
  std::size_t total = 0;
  std::vector<float> tone(1600);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(static_cast<float>(i) * 0.1f);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(tone.data()), tone.size() * 4);
  for (int i = 0; i < 10; ++i) {
    auto out = r->resample(bytes, 16000, 1, SampleKind::F32, Instant{});
    if (out) total += static_cast<std::size_t>(out->second->nb_samples);
  }
  // 1 s at 16 kHz becomes about 1 s at 48 kHz (less the filter's delay).
  EXPECT_GT(total, 47000u);
  EXPECT_LE(total, 48000u);
}

}  // namespace
}  // namespace rix::recording
