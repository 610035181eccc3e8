#include "rix/recording/sources/audio_mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/rt/thread.h"
#include "rix/test_support/result.h"
#include "support/mixer_rig.h"

namespace {

using namespace rix::recording::sources::audio_mixer;
using namespace rix::recording::sources::audio_mixer::testing;
using rix::recording::PipelineHealthEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Duration ms(uint64_t v) { return Duration::from_millis(v); }

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * double(v[i]);
  return std::sqrt(sum / double(to - from));
}

// The first stereo frame whose left sample reaches `level`, or npos.
std::size_t first_loud_frame(const std::vector<float>& v, float level) {
  for (std::size_t i = 0; i < v.size(); i += 2)
    if (std::fabs(v[i]) >= level) return i / 2;
  return std::string::npos;
}

TEST(AudioMixerSettings, NamesAndBufferTimeouts) {
  EXPECT_EQ(source_name(0), "mixer-src-0");
  EXPECT_EQ(source_name(7), "mixer-src-7");
  EXPECT_EQ(source_name(8), "mixer-src-overflow");
  EXPECT_EQ(source_name(31), "mixer-src-overflow");

  struct Case {
    uint32_t buffer, rate;
    bool wireless;
    uint64_t want_ns;
  };
  const Case cases[] = {
      {1024, 48000, false, 53'333'332},   // 2.5 × 21.33 ms
      {256, 48000, true, 90'000'000},     // wireless floor
      {256, 48000, false, 20'000'000},    // floor
      {4096, 16000, false, 250'000'000},  // ceiling
      {0, 48000, false, 100'000'000},     // no buffer size
      {1024, 0, false, 100'000'000},      // no rate
      {1024, 0, true, 100'000'000},
  };
  for (const auto& c : cases) {
    const auto info = audio_info(kF32, c.rate, 2, c.buffer, c.wireless);
    EXPECT_EQ(buffer_timeout(info).saturating_nanos(), c.want_ns) << c.buffer << "@" << c.rate;
  }
  EXPECT_EQ(max_buffer_timeout({}), ms(100));
}

TEST(AudioMixerGraph, DescribesInputsAndRefusesWhatItCannot) {
  ASSERT_OK_AND_ASSIGN(auto args, abuffer_args(audio_info(kS16, 44100, 1)));
  EXPECT_EQ(args, "time_base=1/44100:sample_rate=44100:sample_fmt=s16:channel_layout=0x4");
  ASSERT_OK_AND_ASSIGN(args, abuffer_args(audio_info(kF32Planar, 48000, 6)));
  EXPECT_EQ(args, "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=0x60f");
  const std::pair<std::size_t, uint64_t> layouts[] = {{0, 0x4},   {1, 0x4},   {2, 0x3},   {3, 0x7},   {4, 0x33},
                                                      {5, 0x607}, {6, 0x60f}, {7, 0x70f}, {8, 0x63f}, {12, 0x63f}};
  for (auto [channels, mask] : layouts) EXPECT_EQ(channel_layout_mask(channels), mask) << channels;

  EXPECT_THAT(abuffer_args(audio_info({}, 48000, 2)), IsErrorOfKind(rix::ErrorKind::InvalidInput));
  EXPECT_THAT(abuffer_args(audio_info(kF32, 0, 2)), IsErrorOfKind(rix::ErrorKind::InvalidInput));
  MixerRig rig;
  EXPECT_THAT(rig.build({audio_info(kF32, 48000, 2), audio_info(kF32, 0, 2)}),
              IsErrorWithText(HasSubstr("sample rate of 0")));
}

TEST(AudioMixerTracker, StallsAtTheWindowAndResetsOnceAtTheCeiling) {
  struct Case {
    const char* name;
    std::vector<uint64_t> laggard_at_ms;  // ticks with a laggard, from the wait's start
    uint64_t stalls;
    bool reset;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"just below the window", {0, 500, 959}, 0, false, {}},
      {"at the window", {0, 500, 960, 1000}, 1, false, {"pipeline_stalled"}},
      {"at the ceiling", {0, 960, 1919, 1920, 1925, 3000}, 1, true, {"pipeline_stalled"}},
  };
  for (const auto& c : cases) {
    rix::log::ScopedCapture capture;
    auto [tx, rx] = rix::recording::health_channel();
    const std::optional<rix::recording::HealthSender> health(tx);
    MixerBufferingTracker tracker;
    const Instant t0 = Instant::now();
    int resets = 0;
    for (uint64_t at : c.laggard_at_ms) {
      auto r = tracker.observe(t0 + ms(at), std::string_view("mixer-src-1"), health);
      if (r) {
        ++resets;
        EXPECT_EQ(r->first, "mixer-src-1");
        EXPECT_EQ(r->second, 1920u);
      }
    }
    EXPECT_EQ(tracker.total_stalls(), c.stalls) << c.name;
    EXPECT_EQ(resets, c.reset ? 1 : 0) << c.name;
    std::vector<std::string> events;
    while (auto e = rx.try_recv()) {
      events.emplace_back(e->name());
      if (auto* s = e->as<PipelineHealthEvent::PipelineStalled>()) {
        EXPECT_EQ(s->source, "mixer:mixer-src-1");
        EXPECT_GE(s->waited_ms, 960u);
      }
    }
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(capture->count("AudioMixer: laggard source exceeded max buffering window, stalling mixer"), c.stalls)
        << c.name;
  }
}

TEST(AudioMixerTracker, EndsWaitsAndLogsBriefOnesOnlyAwayFromStalls) {
  rix::log::ScopedCapture capture;
  MixerBufferingTracker tracker;
  const Instant t0 = Instant::now();
  const std::optional<rix::recording::HealthSender> none;
  // A brief wait, with no stall before: logged at debug level.
  tracker.observe(t0, std::string_view("a"), none);
  tracker.observe(t0 + ms(100), std::nullopt, none);
  EXPECT_EQ(capture->count("AudioMixer: brief source buffering below threshold"), 1u);
  EXPECT_FALSE(tracker.wait_started_at());
  // A stall that ends: "caught up".
  tracker.observe(t0 + ms(1000), std::string_view("a"), none);
  tracker.observe(t0 + ms(2000), std::string_view("b"), none);
  EXPECT_TRUE(tracker.stalled());
  EXPECT_EQ(tracker.laggard(), "b");
  tracker.observe(t0 + ms(2100), std::nullopt, none);
  EXPECT_EQ(capture->count("AudioMixer: laggard source caught up"), 1u);
  // Brief waits ending within 5 s of the stall (5 s exactly included) are quiet.
  tracker.observe(t0 + ms(6000), std::string_view("a"), none);
  tracker.observe(t0 + ms(7000), std::nullopt, none);  // stall at 2000 → 5 s exactly
  EXPECT_EQ(capture->count("AudioMixer: brief source buffering below threshold"), 1u);
  tracker.observe(t0 + ms(7001), std::string_view("a"), none);
  tracker.observe(t0 + ms(7002), std::nullopt, none);
  EXPECT_EQ(capture->count("AudioMixer: brief source buffering below threshold"), 2u);
  tracker.record_forced_ignore("a");
  EXPECT_EQ(tracker.total_ignored(), 1u);
  EXPECT_EQ(capture->count("AudioMixer: laggard source exceeded hard ceiling, forcibly inserting silence"), 1u);
}

TEST(AudioMixerTick, DoesNothingBeforeTheFirstFrame) {
  MixerRig rig;
  ASSERT_OK(rig.build({audio_info(kF32, 48000, 2), audio_info(kF32, 48000, 2)}));
  for (uint64_t t : std::initializer_list<uint64_t>{0, 5, 500, 5000}) {
    ASSERT_OK_AND_ASSIGN(bool go_on, rig.tick_at(ms(t)));
    EXPECT_TRUE(go_on);
  }
  EXPECT_FALSE(rig.mixer->first_timestamp());
  EXPECT_EQ(rig.mixer->samples_written(), 0u);
  EXPECT_TRUE(rig.stamps.empty());
  EXPECT_EQ(rig.mixer->sources()[0].silence_samples, 0u);
}

TEST(AudioMixerTick, FillsGapsOfAtLeastTheBufferTimeout) {
  // Buffer timeout 90 ms (wireless floor): beyond the 70 ms in which the
  // clock mapping snaps a late frame back onto its predecessor.
  struct Case {
    Duration gap;
    uint64_t silence;
  };
  const Case cases[] = {
      {ms(90), 4320},                             // equal to the timeout: filled
      {Duration::from_nanos(89'999'999), 0},      // 1 ns shorter: not filled
      {ms(200), 9600},                            // ceil(gap × rate)
      {Duration::from_nanos(100'000'001), 4801},  // rounded up
  };
  for (const auto& c : cases) {
    MixerRig rig;
    ASSERT_OK(rig.build({audio_info(kF32, 48000, 2, 256, true)}));
    rig.send(0, make_frame(audio_info(kF32, 48000, 2), 480), ms(0));
    ASSERT_OK(rig.tick_at(ms(10)));
    const Duration second = ms(10).saturating_add(c.gap);
    rig.send(0, make_frame(audio_info(kF32, 48000, 2), 480), second);
    ASSERT_OK(rig.tick_at(second.saturating_add(ms(10))));
    EXPECT_EQ(rig.mixer->sources()[0].silence_samples, c.silence) << c.gap.saturating_nanos();
    // What went in comes out, silence included, stamped from the origin on.
    EXPECT_EQ(rig.mixer->samples_written(), 960 + c.silence) << c.gap.saturating_nanos();
    ASSERT_FALSE(rig.stamps.empty());
    EXPECT_EQ(rig.stamps.front(), rig.at(ms(0)));
  }
}

TEST(AudioMixerTick, FillsTheTimelineOfASourceThatDeliversNothing) {
  // Source 0 delivers 10 ms frames from the origin on; source 1 nothing.
  struct Case {
    uint32_t silent_buffer;  // → silent source's buffer timeout
    uint32_t silent_rate;
    uint64_t elapsed_ms;
    uint64_t silence;  // samples made for the silent source
  };
  const Case cases[] = {
      {32, 48000, 90, 0},                                        // elapsed not beyond the largest timeout (90 ms)
      {32, 48000, 100, 4 * 960},                                 // 20 ms chunks while more than 20 ms remain
      {32, 48000, 300, 14 * 960}, {1024, 48000, 300, 5 * 2560},  // 53.3 ms chunks (2560 samples)
      {4096, 16000, 200, 0},                                     // its own timeout (250 ms) not exceeded
      {4096, 16000, 400, 4000},                                  // one 250 ms chunk at 16 kHz
  };
  for (const auto& c : cases) {
    MixerRig rig;
    const auto delivering = audio_info(kF32, 48000, 2, 256, true);
    ASSERT_OK(rig.build({delivering, audio_info(kF32, c.silent_rate, 2, c.silent_buffer)}));
    for (uint64_t t = 0; t + 10 <= c.elapsed_ms; t += 10) rig.send(0, make_frame(delivering, 480), ms(t));
    ASSERT_OK(rig.tick_at(ms(c.elapsed_ms)));
    EXPECT_EQ(rig.mixer->sources()[1].silence_samples, c.silence) << c.silent_buffer << " " << c.elapsed_ms;
    EXPECT_EQ(rig.mixer->sources()[0].silence_samples, 0u);
  }
}

TEST(AudioMixerTick, SendsAToneMixedWithSilenceAtHalfLevelOnTime) {
  // A 1 kHz tone at 0.5 (48 kHz stereo float) and silence from a 44.1 kHz
  // mono s16 device: amix's two inputs each count half.
  MixerRig rig;
  const auto tone = audio_info(kF32, 48000, 2);
  const auto quiet = audio_info(kS16, 44100, 1);
  ASSERT_OK(rig.build({tone, quiet}, /*required=*/true));
  int64_t tone_pos = 0;
  for (uint64_t t = 0; t < 1000; t += 10) {
    rig.send(0, make_frame(tone, 480, 1000, 0.5, tone_pos), ms(t));
    tone_pos += 480;
    rig.send(1, make_frame(quiet, 441), ms(t));
    ASSERT_OK_AND_ASSIGN(bool go_on, rig.tick_at(ms(t + 10)));
    ASSERT_TRUE(go_on);
  }
  // Output lags input by what the resamplers hold, no more.
  EXPECT_GE(rig.mixer->samples_written(), 47000u);
  EXPECT_LE(rig.mixer->samples_written(), 48000u);
  const std::size_t frames = rig.mixed.size() / 2;
  ASSERT_GT(frames, 40000u);
  const double level = rms(rig.mixed, 2 * 4800, 2 * frames);
  EXPECT_NEAR(level, 0.25 / std::sqrt(2.0), 0.01);
  // 1 kHz: rising zero crossings of the left channel over 0.5 s.
  int crossings = 0;
  for (std::size_t i = 4800; i < 4800 + 24000; ++i)
    if (rig.mixed[2 * i] < 0 && rig.mixed[2 * i + 2] >= 0) ++crossings;
  EXPECT_NEAR(crossings, 500, 2);
  // Both channels carry it.
  EXPECT_NEAR(rig.mixed[2 * 5000], rig.mixed[2 * 5000 + 1], 1e-6);
  // Stamps run from the origin by the samples sent before each frame.
  uint64_t before = 0;
  for (std::size_t i = 0; i < rig.stamps.size(); ++i) {
    ASSERT_EQ(rig.stamps[i], rig.at(Duration::from_nanos(before * 1'000'000'000 / 48000))) << i;
    before += rig.frame_samples[i];
  }
}

TEST(AudioMixerTick, ResetsASourceThatHoldsTheMixBackAndFillsOnlyItsGap) {
  // Source 1 delivers for 0.5 s, nothing until 3.5 s, then a tone. It holds
  // the mix back, is reset once at the ceiling, and its tone still comes out
  // at 3.5 s: the silence after the reset covers its gap, not the timeline
  // from the origin again.
  MixerRig rig;
  const auto steady = audio_info(kF32, 48000, 2, 256, true);  // 90 ms
  const auto flaky = audio_info(kF32, 48000, 2, 256, false);  // 20 ms
  ASSERT_OK(rig.build({steady, flaky}));
  int64_t tone_pos = 0;
  for (uint64_t t = 0; t < 4500; t += 10) {
    rig.send(0, make_frame(steady, 480), ms(t));
    if (t < 500) rig.send(1, make_frame(flaky, 480), ms(t));
    if (t >= 3500) {
      rig.send(1, make_frame(flaky, 480, 1000, 0.5, tone_pos), ms(t));
      tone_pos += 480;
    }
    ASSERT_OK(rig.tick_at(ms(t + 10)));
  }
  EXPECT_EQ(rig.mixer->tracker().total_ignored(), 1u);
  std::vector<std::string> events;
  uint64_t starvation = 0;
  while (auto e = rig.health->try_recv()) {
    events.emplace_back(e->name());
    if (auto* r = e->as<PipelineHealthEvent::SourceAudioReset>()) {
      EXPECT_EQ(r->source, "mixer-src-1");
      starvation = r->starvation_ms;
    }
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "pipeline_stalled");
  EXPECT_EQ(events[1], "source_audio_reset");
  EXPECT_EQ(std::count(events.begin(), events.end(), "source_audio_reset"), 1);
  EXPECT_GE(starvation, 1920u);
  // Silence made for the source: about the 3 s it was missing.
  EXPECT_NEAR(double(rig.mixer->sources()[1].silence_samples), 3.0 * 48000, 0.05 * 48000);
  // The tone lands where it was recorded, and the output kept pace.
  const std::size_t loud = first_loud_frame(rig.mixed, 0.1f);
  ASSERT_NE(loud, std::string::npos);
  EXPECT_NEAR(double(loud), 3.5 * 48000, 0.03 * 48000);
  EXPECT_NEAR(double(rig.mixer->samples_written()), 4.5 * 48000, 0.05 * 48000);
}

TEST(AudioMixerTick, RebuildsForEverySourceThatChangesFormat) {
  // Both sources change format in the same tick; with the inputs required,
  // a frame refused by an input set up for the old format would fail the
  // tick.
  rix::log::ScopedCapture capture;
  MixerRig rig;
  const auto before = audio_info(kF32, 48000, 2);
  const auto a_after = audio_info(kS16, 44100, 1);
  const auto b_after = audio_info(kF32Planar, 48000, 1);
  ASSERT_OK(rig.build({before, before}, /*required=*/true));
  int64_t tone_pos = 0;
  for (uint64_t t = 0; t < 600; t += 10) {
    if (t < 300) {
      rig.send(0, make_frame(before, 480), ms(t));
      rig.send(1, make_frame(before, 480), ms(t));
    } else {
      rig.send(0, make_frame(a_after, 441), ms(t));
      rig.send(1, make_frame(b_after, 480, 1000, 0.5, tone_pos), ms(t));
      tone_pos += 480;
    }
    ASSERT_OK_AND_ASSIGN(bool go_on, rig.tick_at(ms(t + 10)));
    ASSERT_TRUE(go_on);
  }
  EXPECT_EQ(rig.mixer->graph_rebuilds(), 1u);
  EXPECT_EQ(rig.mixer->sources()[0].info.sample_rate, 44100u);
  EXPECT_EQ(rig.mixer->sources()[0].info.sample_format, kS16);
  EXPECT_EQ(rig.mixer->sources()[1].info.channels, 1u);
  EXPECT_EQ(rig.mixer->sources()[1].info.sample_format, kF32Planar);
  EXPECT_EQ(capture->count("AudioMixer: source audio format changed mid-recording; rebuilding filter graph"), 2u);
  EXPECT_THAT(rig.health_events(), ElementsAre("source_audio_reset", "source_audio_reset"));
  // No silence was made for either source, and the tone follows the change.
  EXPECT_EQ(rig.mixer->sources()[0].silence_samples, 0u);
  EXPECT_EQ(rig.mixer->sources()[1].silence_samples, 0u);
  const std::size_t loud = first_loud_frame(rig.mixed, 0.1f);
  ASSERT_NE(loud, std::string::npos);
  EXPECT_NEAR(double(loud), 0.3 * 48000, 0.03 * 48000);
  EXPECT_GT(rig.mixer->samples_written(), 48000u * 55 / 100);
}

TEST(AudioMixerTick, TakesFramesOfAnyLayoutWithTheSourcesChannelCount) {
  // Frames wrapped from device bytes carry FFmpeg's default layout for their
  // channel count (2.1 for three channels, 5.1 back for six), which the
  // graph's inputs (3.0, 5.1 side) would refuse.
  for (const std::size_t channels : {std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
    MixerRig rig;
    const auto info = audio_info(kF32, 48000, channels);
    ASSERT_OK(rig.build({info}, /*required=*/true));
    for (uint64_t t = 0; t < 100; t += 10) {
      auto frame = make_frame(info, 480, 1000, 0.5);
      av_channel_layout_uninit(&frame->ch_layout);
      av_channel_layout_default(&frame->ch_layout, static_cast<int>(channels));
      rig.send(0, std::move(frame), ms(t));
      ASSERT_OK(rig.tick_at(ms(t + 10)));
    }
    EXPECT_EQ(rig.mixer->graph_rebuilds(), 0u);
    EXPECT_GT(rig.mixer->samples_written(), 4000u) << channels;
  }
}

TEST(AudioMixerTick, AClosedSourceFailsOnlyWhileTheCaptureIsActive) {
  struct Case {
    bool required, cancelled;
    bool fails;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
    MixerRig rig;
    const auto info = audio_info(kF32, 48000, 2);
    ASSERT_OK(rig.build({info, info}, c.required));
    rig.send(0, make_frame(info, 480), ms(0));
    rig.inputs.pop_back();  // source 1's only sender
    if (c.cancelled) rig.capture_token->cancel();
    auto r = rig.tick_at(ms(10));
    if (c.fails) {
      EXPECT_THAT(r, IsErrorWithText("Required audio mixer source 1 closed while capture was active"));
    } else {
      ASSERT_OK(r);
      EXPECT_TRUE(*r);
    }
  }
}

TEST(AudioMixerTick, AClosedOutputEndsTheMixer) {
  MixerRig rig;
  const auto info = audio_info(kF32, 48000, 2);
  ASSERT_OK(rig.build({info}));
  rig.output.reset();
  rig.send(0, make_frame(info, 4800), ms(0));
  const Timestamp now = MachAbsoluteTime{rig.start.mach_absolute_time.ticks + 100'000'000};
  ASSERT_OK_AND_ASSIGN(bool go_on, rig.mixer->tick(now, rig.start.instant + ms(100)));
  EXPECT_FALSE(go_on);
}

// The mixer thread as the pipeline runs it.
struct RunningMixer {
  MixerRig rig;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<rix::rt::Thread<rix::Status>> thread;
  std::optional<rix::rt::OneshotReceiver<rix::Status>> ready;

  void start(std::vector<AudioInfo> infos, bool required, std::size_t output_capacity) {
    AudioMixerBuilder builder(rig.start, rig.clock);
    for (const auto& info : infos) {
      auto [tx, rx] = rix::rt::unbounded_channel<AudioItem>();
      rig.inputs.push_back(std::move(tx));
      builder.add_source(info, std::move(rx));
    }
    if (required) {
      rig.capture_token.emplace();
      builder = std::move(builder).with_required_inputs(*rig.capture_token);
    }
    auto [otx, orx] = rix::rt::channel<AudioItem>(output_capacity);
    rig.output.emplace(std::move(orx));
    auto [rtx, rrx] = rix::rt::oneshot<rix::Status>();
    ready.emplace(std::move(rrx));
    auto spawned = rix::rt::Thread<rix::Status>::spawn(
        "audio-mixer", [b = std::move(builder), o = std::move(otx), r = std::move(rtx), s = stop]() mutable {
          return std::move(b).run(std::move(o), std::move(r), s);
        });
    ASSERT_TRUE(spawned.has_value());
    thread.emplace(std::move(*spawned));
  }
};

TEST(AudioMixerRun, MixesLiveSourcesUntilStopped) {
  rix::log::ScopedCapture capture;
  RunningMixer m;
  const auto info = audio_info(kF32, 48000, 2, 480);
  m.start({info, info}, /*required=*/true, 64);
  auto ready = m.ready->recv_blocking_for(std::chrono::seconds(5));
  ASSERT_TRUE(ready.has_value());
  EXPECT_OK(*ready);
  // Two live sources, 10 ms a frame, for 300 ms.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    const Duration at = Instant::now().duration_since(m.rig.start.instant);
    m.rig.send(0, make_frame(info, 480, 1000, 0.5, i * 480), at);
    m.rig.send(1, make_frame(info, 480), at);
    std::this_thread::sleep_until(began + std::chrono::milliseconds(10 * (i + 1)));
    m.rig.collect();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  m.rig.collect();
  m.stop->store(true);
  auto joined = m.thread->join_for(std::chrono::seconds(2));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value());
  EXPECT_OK(**joined);
  EXPECT_EQ(capture->count("Mixer stop flag triggered"), 1u);
  EXPECT_GT(m.rig.mixed.size() / 2, 48000u * 25 / 100);
}

TEST(AudioMixerRun, StopAndCancellationCutAWaitForOutputRoomShort) {
  for (const bool by_cancel : {false, true}) {
    RunningMixer m;
    const auto info = audio_info(kF32, 48000, 2);
    m.start({info}, /*required=*/true, 1);
    // One second at once; the output (room for one frame) is never read.
    for (int i = 0; i < 100; ++i) m.rig.send(0, make_frame(info, 480), ms(uint64_t(i) * 10));
    ASSERT_TRUE(m.ready->recv_blocking_for(std::chrono::seconds(5)).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(m.thread->is_finished());
    if (by_cancel)
      m.rig.capture_token->cancel();
    else
      m.stop->store(true);
    auto joined = m.thread->join_for(std::chrono::seconds(1));
    ASSERT_TRUE(joined.has_value()) << (by_cancel ? "cancel" : "stop");
    ASSERT_TRUE(joined->has_value());
    EXPECT_OK(**joined);
  }
}

TEST(AudioMixerRun, AConsumerThatTakesNothingEndsTheMixerWithinTheLimit) {
  RunningMixer m;
  const auto info = audio_info(kF32, 48000, 2);
  m.start({info}, /*required=*/false, 1);
  for (int i = 0; i < 100; ++i) m.rig.send(0, make_frame(info, 480), ms(uint64_t(i) * 10));
  auto joined = m.thread->join_for(std::chrono::seconds(10));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value());
  EXPECT_THAT(**joined, IsErrorOfKind(rix::ErrorKind::TimedOut));
}

TEST(AudioMixerRun, ABuildFailureAnswersReadyWithTheSameText) {
  rix::log::ScopedCapture capture;
  RunningMixer m;
  m.start({audio_info({}, 48000, 2)}, false, 8);
  auto ready = m.ready->recv_blocking_for(std::chrono::seconds(5));
  ASSERT_TRUE(ready.has_value());
  EXPECT_THAT(*ready, IsErrorWithText(HasSubstr("Failed to build audio mixer: ")));
  auto joined = m.thread->join_for(std::chrono::seconds(5));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value());
  EXPECT_EQ(rix::testing::error_text(**joined), rix::testing::error_text(*ready));
  EXPECT_TRUE(capture->find((**joined).error().message()).has_value());
}

}  // namespace
