// The mux tasks' steps: silence written in chunks, the first audio sample
// lined up with the first video frame, the clean-up step runner, the tail
// frames of the video track and several audio sources through the mixer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "rix/log/capture.h"
#include "rix/recording/output_pipeline/core/cleanup_steps.h"
#include "rix/recording/output_pipeline/core/encoder_pair.h"
#include "rix/recording/output_pipeline/ffmpeg/audio_muxers.h"
#include "rix/recording/output_pipeline/macos/mp4_muxer.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"
#include "synthetic.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;
using testing::GeneratedAudio;
using testing::GeneratedVideoConfig;
using testing::GeneratedVideoSource;
using testing::RecordingMuxer;
using testing::RecordingMuxerConfig;
using timestamp::Duration;

std::string run_command(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// --- Silence in chunks -------------------------------------------------------

// An audio muxer that keeps the chunks it is given and refuses call number
// `refuse_call` (1-based).
class ChunkMuxer {
 public:
  struct Config {};
  struct Seen {
    std::vector<Duration> at;
    std::vector<int> samples;
    int refuse_call = 0;
    int calls = 0;
  };
  static asio::awaitable<Result<ChunkMuxer>> setup(Config, std::filesystem::path, std::optional<media_info::VideoInfo>,
                                                   std::optional<media_info::AudioInfo>, PauseFlag, TaskPool&) {
    co_return ChunkMuxer();
  }
  void set_health_sender(HealthSender) {}
  void stop() {}
  Result<Status> finish(Duration) { return Status(); }
  Status send_audio_frame(media_info::FramePtr frame, Duration at) {
    if (++seen->calls == seen->refuse_call) return fail("muxer full");
    seen->at.push_back(at);
    seen->samples.push_back(frame->nb_samples);
    return {};
  }
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

media_info::AudioInfo mono_f32(std::uint32_t rate) {
  media_info::AudioInfo info;
  info.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Packed};
  info.sample_rate = rate;
  info.channels = 1;
  info.time_base = {1, static_cast<std::int32_t>(rate == 0 ? 1 : rate)};
  return info;
}

TEST(SilenceInsertion, ChunksOfAtMostOneSecondAtSampleCountedTimes) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t start;
    std::uint64_t count;
    int refuse_call;
    std::vector<int> samples;
    std::vector<std::uint64_t> at_ns;
    bool ok;
  };
  const Case cases[] = {
      {48'000, 0, 100'000, 0, {48'000, 48'000, 4'000}, {0, 1'000'000'000, 2'000'000'000}, true},
      {44'100, 1'000, 10, 0, {10}, {22'675'736}, true},
      {48'000, 0, 0, 0, {}, {}, true},
      {0, 0, 3, 0, {1, 1, 1}, {0, 0, 0}, true},
      // The second of three chunks is refused: the first stays, the third is
      // never built.
      {48'000, 0, 100'000, 2, {48'000}, {0}, false},
  };
  rt::Runtime rt;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << "/" << c.start << "/" << c.count);
    ChunkMuxer m;
    auto seen = m.seen;
    seen->refuse_call = c.refuse_call;
    auto shared = std::make_shared<Mutex<ChunkMuxer>>(std::move(m));
    auto r = rt.handle().block_on(pipeline_detail::send_silence_chunked<ChunkMuxer>(
        timestamp::Instant::now(), shared, mono_f32(c.rate), c.start, c.count));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r->error().display(), "muxer full");
    }
    EXPECT_EQ(seen->samples, c.samples);
    std::vector<std::uint64_t> at;
    for (auto d : seen->at) at.push_back(d.saturating_nanos());
    EXPECT_EQ(at, c.at_ns);
    EXPECT_EQ(seen->calls, c.count == 0 ? 0 : c.refuse_call ? 2 : static_cast<int>(c.samples.size()));
  }
}

// --- First audio sample against the first video frame -----------------------

CapturedAudioFrame audio_frame(const timestamp::Timestamps& start, std::int64_t offset_ns, int samples = 1024) {
  auto frame = create_silence_frame(mono_f32(48'000), static_cast<std::uint64_t>(samples));
  timestamp::Timestamp at = start.instant;
  if (offset_ns >= 0) {
    at = start.instant + Duration::from_nanos(static_cast<std::uint64_t>(offset_ns));
  } else {
    at = timestamp::Timestamp(start.instant.checked_sub(Duration::from_nanos(static_cast<std::uint64_t>(-offset_ns)))
                                  .value_or(start.instant));
  }
  return CapturedAudioFrame{std::move(*frame), at};
}

TEST(EncoderPairAlignment, TrimsOrAdvancesTheFirstAudioFrame) {
  struct Case {
    const char* name;
    std::uint64_t video_ns;
    std::int64_t audio_ns;  // from the pipeline's start; negative: before it
    int samples;
    int outcome;  // 0 unchanged, 1 trimmed, 2 fully consumed
    int kept;
    std::uint64_t advanced;
    const char* log;
  };
  const Case cases[] = {
      {"audio 10 ms early", 1'000'000'000, 990'000'000, 1024, 1, 544, 0,
       "Trimmed leading audio samples for encoder-pair alignment"},
      {"less than a sample early", 1'000'000'000, 999'979'167, 1024, 0, 1024, 0, nullptr},
      {"audio 30 ms early", 1'000'000'000, 970'000'000, 1024, 2, 0, 0, nullptr},
      {"audio 7 ms late", 1'000'000'000, 1'007'000'000, 1024, 0, 1024, 336,
       "Advanced audio timeline to match video start (audio arrived after video)"},
      {"exactly at the limit", 1'000'000'000, 1'500'000'000, 1024, 0, 1024, 24'000,
       "Advanced audio timeline to match video start (audio arrived after video)"},
      {"beyond the limit", 1'000'000'000, 1'500'000'001, 1024, 0, 1024, 0,
       "First-frame A/V offset exceeds alignment limit; skipping trim"},
      {"equal starts", 1'000'000'000, 1'000'000'000, 1024, 0, 1024, 0, nullptr},
      // Before the pipeline's start counts as 0: 10 ms before a video start
      // at 10 ms.
      {"captured before the start", 10'000'000, -5'000'000, 1024, 1, 544, 0,
       "Trimmed leading audio samples for encoder-pair alignment"},
  };
  const auto start = timestamp::Timestamps::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    AudioTimestampGenerator generator(std::make_shared<SharedAudioSampleCounter>(start, 48'000), 48'000);
    auto frame = audio_frame(start, c.audio_ns, c.samples);
    const auto captured = frame.captured;
    auto out = align_to_video_start(c.video_ns, frame, start, generator, 48'000);
    ASSERT_EQ(static_cast<int>(out.index()), c.outcome);
    EXPECT_EQ(generator.samples_written(), c.advanced);
    if (auto* t = std::get_if<VideoStartTrimmed>(&out)) {
      EXPECT_EQ(t->frame.frame->nb_samples, c.kept);
      EXPECT_NEAR(t->frame.captured.signed_duration_since_secs(start) - captured.signed_duration_since_secs(start),
                  0.010, 1e-9);
      const auto event = logs->find("Trimmed leading audio samples for encoder-pair alignment");
      ASSERT_NE(event, std::nullopt);
      EXPECT_EQ(std::get<std::uint64_t>(*event->field("trimmed_samples")), 480u);
    }
    if (c.log) {
      EXPECT_EQ(logs->count(c.log), 1u);
    } else {
      EXPECT_TRUE(logs->events().empty()) << logs->events().front().message;
    }
  }
}

TEST(EncoderPairAlignment, WaitsAtMostHalfASecondForTheVideoStart) {
  rt::Runtime rt;
  auto gate = std::make_shared<EncoderPairGate>();
  const auto t0 = std::chrono::steady_clock::now();
  auto none = *rt.handle().block_on(EncoderPairGate::wait(gate));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(none, std::nullopt);
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 900ms);

  gate->publish(42);
  gate->publish(7);  // a second publication changes nothing
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(*rt.handle().block_on(EncoderPairGate::wait(gate)), std::optional<std::uint64_t>(42));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 100ms);

  // A publication while the audio side waits wakes it.
  auto late = std::make_shared<EncoderPairGate>();
  std::thread publisher([late] {
    std::this_thread::sleep_for(100ms);
    late->publish(5);
  });
  EXPECT_EQ(*rt.handle().block_on(EncoderPairGate::wait(late)), std::optional<std::uint64_t>(5));
  publisher.join();
}

TEST(EncoderPairAlignment, TimeOutLeavesTheFrameAndWarnsOnce) {
  rt::Runtime rt;
  log::ScopedCapture logs;
  const auto start = timestamp::Timestamps::now();
  AudioTimestampGenerator generator(std::make_shared<SharedAudioSampleCounter>(start, 48'000), 48'000);
  auto frame = audio_frame(start, 0);
  auto out = rt.handle().block_on(
      apply_video_start_gate(std::make_shared<EncoderPairGate>(), frame, start, generator, 48'000));
  ASSERT_TRUE(out);
  EXPECT_TRUE(std::holds_alternative<VideoStartUnchanged>(*out));
  const auto event =
      logs->find("Video start gate expired before first video frame; audio will start without encoder-pair gating");
  ASSERT_NE(event, std::nullopt);
  EXPECT_EQ(std::get<std::uint64_t>(*event->field("timeout_ms")), 500u);
}

// --- Clean-up steps ----------------------------------------------------------

CleanupStep step(std::vector<int>& order, int id, std::optional<std::string> error, ScopeRef scope = nullptr) {
  return CleanupStep{[&order, id, error]() -> asio::awaitable<std::optional<Error>> {
                       auto nap = rt::sleep(1ms);
                       co_await std::move(nap);
                       order.push_back(id);
                       if (error) co_return Error(*error);
                       co_return std::nullopt;
                     },
                     std::move(scope)};
}

std::optional<std::string> recorded(rt::Runtime& rt, const ScopeRef& scope) {
  auto r = rt.handle().block_on(scope->drain());
  return r ? *r : std::optional<std::string>("join failed");
}

TEST(CleanupSteps, EveryStepRunsInOrderAndFailuresAreRecordedWhereTheyBelong) {
  rt::Runtime rt;
  {
    std::vector<int> order;
    auto task_scope = PipelineBuildScope::new_macos_segment();
    std::vector<CleanupStep> steps;
    steps.push_back(step(order, 1, std::nullopt));
    steps.push_back(step(order, 2, "source 2 would not stop"));
    steps.push_back(step(order, 3, std::nullopt));
    rt.handle().block_on(run_cleanup_steps(std::move(steps), task_scope));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(recorded(rt, task_scope), std::optional<std::string>("source 2 would not stop"));
  }
  {
    // A step's own scope takes its failure even when a default is given.
    std::vector<int> order;
    auto task_scope = PipelineBuildScope::new_macos_segment();
    auto own = PipelineBuildScope::new_macos_segment();
    std::vector<CleanupStep> steps;
    steps.push_back(step(order, 1, "microphone stuck", own));
    rt.handle().block_on(run_cleanup_steps(std::move(steps), task_scope));
    EXPECT_FALSE(task_scope->has_recorded_error());
    EXPECT_EQ(recorded(rt, own), std::optional<std::string>("microphone stuck"));
  }
  {
    // No scope at all: nothing recorded, the sequence goes on.
    std::vector<int> order;
    std::vector<CleanupStep> steps;
    steps.push_back(step(order, 1, "lost"));
    steps.push_back(step(order, 2, std::nullopt));
    rt.handle().block_on(run_cleanup_steps(std::move(steps), nullptr));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
  }
  rt.handle().block_on(run_cleanup_steps({}, nullptr));  // an empty sequence completes
}

// --- The pipeline's tasks ----------------------------------------------------

class MuxTasks : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  rix::testing::TempFolder dir_;
};

TEST_F(MuxTasks, VideoTailRepeatsTheLastFrameUpToTheEnd) {
  // The source goes quiet after 15 frames: the stop comes ~1 s after the last
  // frame, so the last frame goes out twice more, one interval apart, the
  // second one interval before the end.
  log::ScopedCapture logs;
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  GeneratedVideoConfig video;
  video.max_frames = 15;
  auto built = rt_.handle().block_on(
      finish_build<GeneratedVideoSource, RecordingMuxer>(OutputPipeline::builder(dir_ / "tail.mp4"), muxer, video));
  ASSERT_TRUE(built && *built);
  std::this_thread::sleep_for(1500ms);
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped && *stopped);
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->video.size(), 17u);
  const auto interval = Duration::from_nanos(33'333'333);
  const auto& v = seen->video;
  EXPECT_EQ(v[16].saturating_sub(v[15]), interval);
  EXPECT_GT(v[15].saturating_sub(v[14]), interval.saturating_add(interval));
  EXPECT_NEAR(v[16].as_secs_f64(), 1.5 - interval.as_secs_f64(), 0.1);
  EXPECT_EQ((*stopped)->video_frame_count, 17u);
  EXPECT_EQ(logs->count("mux-video cancelled, draining remaining frames from channel"), 1u);
  EXPECT_EQ(logs->count("mux-video finished after cancellation, total 17 frames"), 1u);
  EXPECT_EQ(logs->count("mux-video stream ended (rx closed)"), 0u);
}

TEST_F(MuxTasks, FirstAudioSampleIsAlignedWithTheFirstVideoFrame) {
  // The audio starts ~200 ms before the video can: its head is cut away so
  // that both tracks start together.
  log::ScopedCapture logs;
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(128);
  const auto start = timestamp::Timestamps::now();
  // 20 frames (200 ms) captured before the video is set up.
  for (std::uint64_t i = 0; i < 20; ++i) {
    auto frame = create_silence_frame(GeneratedAudio::info(), 480);
    const timestamp::Instant at = start.instant + Duration::from_millis(10 * i);
    (void)src_tx.try_send(CapturedAudioFrame{std::move(*frame), at});
  }
  std::this_thread::sleep_for(200ms);
  auto builder = OutputPipeline::builder(dir_ / "av.mp4")
                     .with_start_timestamps(start)
                     .with_audio_source(ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()).boxed());
  auto built = rt_.handle().block_on(
      finish_build<GeneratedVideoSource, RecordingMuxer>(std::move(builder), muxer, GeneratedVideoConfig{}));
  ASSERT_TRUE(built && *built);
  auto generator = GeneratedAudio::run(std::move(src_tx), 50);
  generator.join();
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_NE(logs->find("Published video start timestamp to encoder-pair gate"), std::nullopt);
  // The early frames lie within the 500 ms limit: they are dropped, frame by
  // frame, until one straddles the video start and is trimmed.
  EXPECT_EQ(logs->count("First-frame A/V offset exceeds alignment limit; skipping trim"), 0u);
  // The 20 frames captured before the video started are all dropped; the
  // live audio then starts at most a few milliseconds after the video (its
  // timeline is moved forward by that much, or its head trimmed). How soon
  // the live generator's first frame follows depends on scheduling (20.02 ms
  // was seen under ThreadSanitizer); 200 ms would mean the early audio was
  // kept.
  EXPECT_EQ(logs->count("First audio frame fully consumed by trim, awaiting next frame to re-apply gate"), 20u);
  std::lock_guard lock(seen->mutex);
  ASSERT_FALSE(seen->audio.empty());
  EXPECT_LT(seen->audio.front(), Duration::from_millis(50));
  EXPECT_EQ(seen->video.front(), Duration::zero());
}

// A 440 Hz tone at 44.1 kHz mono, 10 ms frames at the real rate.
media_info::AudioInfo tone_source_info() {
  auto info = mono_f32(44'100);
  info.buffer_size = 441;
  return info;
}
std::thread run_tone(AudioFrameSender tx, media_info::AudioInfo info, int frames) {
  return std::thread([tx = std::move(tx), info, frames] {
    auto next = std::chrono::steady_clock::now();
    std::uint64_t n = 0;
    for (int i = 0; i < frames; ++i) {
      auto frame = create_silence_frame(info, 441);
      auto* s = reinterpret_cast<float*>((*frame)->data[0]);
      for (int k = 0; k < 441; ++k, ++n)
        s[k] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(n) / 44'100.0));
      (void)tx.send_blocking(CapturedAudioFrame{std::move(*frame), timestamp::Instant::now()});
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
}

// Two sources (a 440 Hz tone at 44.1 kHz mono and digital silence at 48 kHz
// stereo) mixed on the "audio-mixer" thread into one M4A track.
TEST_F(MuxTasks, TwoSourcesAreMixedIntoOneTrack) {
  log::ScopedCapture logs;
  const auto tone_info = tone_source_info();
  auto [tone_tx, tone_rx] = rt::channel<CapturedAudioFrame>(128);
  auto [quiet_tx, quiet_rx] = rt::channel<CapturedAudioFrame>(128);
  const auto out = dir_ / "mixed" / "audio.m4a";
  auto builder = OutputPipeline::builder(out)
                     .with_audio_source(ChannelAudioSource(std::move(tone_rx), tone_info).boxed())
                     .with_audio_source(ChannelAudioSource(std::move(quiet_rx), GeneratedAudio::info()).boxed());
  auto built = rt_.handle().block_on(finish_build_audio<FragmentedAudioMuxer>(std::move(builder), {}));
  ASSERT_TRUE(built && *built) << (built && !*built ? built->error().display() : "");
  auto tone = run_tone(std::move(tone_tx), tone_info, 200);
  auto quiet = GeneratedAudio::run(std::move(quiet_tx), 200);
  tone.join();
  quiet.join();
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped && *stopped);
  bool mixer_thread = false;
  for (const auto& e : logs->events())
    if (e.thread == "audio-mixer") mixer_thread = true;
  EXPECT_TRUE(mixer_thread);
  const auto probe = run_command(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,duration "
      "-of default=noprint_wrappers=1 '" +
      out.string() + "'");
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  const auto dpos = probe.find("duration=");
  ASSERT_NE(dpos, std::string::npos);
  EXPECT_NEAR(std::stod(probe.substr(dpos + 9)), 2.0, 0.25);
  // The tone is in the mix: decoded, with the other source's constant level
  // filtered out, the 440 Hz sine (0.5 amplitude: about -9 dBFS RMS before
  // the mixer's scaling) is far above silence.
  const auto stats =
      run_command("ffmpeg -hide_banner -nostats -i '" + out.string() +
                  "' -af highpass=f=200,astats=measure_overall=RMS_level:measure_perchannel=none -f null - 2>&1");
  const auto rms = stats.find("RMS level dB:");
  ASSERT_NE(rms, std::string::npos) << stats;
  EXPECT_GT(std::stod(stats.substr(rms + 13)), -30.0) << stats;
}

// The screen-to-MP4 shape with the in-process MP4 muxer: generated video
// and two mixed audio sources; both tracks start together and last as long.
TEST_F(MuxTasks, VideoAndTwoMixedSourcesMakeOnePlayableMp4) {
#if defined(__SANITIZE_THREAD__)
  // Slowed down by ThreadSanitizer, the MP4 muxer's encoder threads fall
  // behind real time and the muxer drops frames by design (full channel), so
  // the track lengths measure the sanitizer, not the pipeline.
  GTEST_SKIP() << "real-time MP4 encoding under ThreadSanitizer";
#endif
  auto [tone_tx, tone_rx] = rt::channel<CapturedAudioFrame>(128);
  auto [quiet_tx, quiet_rx] = rt::channel<CapturedAudioFrame>(128);
  const auto out = dir_ / "screen" / "display.mp4";
  auto builder = OutputPipeline::builder(out)
                     .with_audio_source(ChannelAudioSource(std::move(tone_rx), tone_source_info()).boxed())
                     .with_audio_source(ChannelAudioSource(std::move(quiet_rx), GeneratedAudio::info()).boxed());
  auto built = rt_.handle().block_on(finish_build<GeneratedVideoSource, output_pipeline::macos::AVFoundationMp4Muxer>(
      std::move(builder), {}, GeneratedVideoConfig{}));
  ASSERT_TRUE(built && *built) << (built && !*built ? built->error().display() : "");
  auto tone = run_tone(std::move(tone_tx), tone_source_info(), 150);
  auto quiet = GeneratedAudio::run(std::move(quiet_tx), 150);
  tone.join();
  quiet.join();
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped && *stopped) << (stopped && !*stopped ? (*stopped).error().display() : "");
  const auto streams = run_command(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,start_time,duration "
      "-of compact=p=0:nk=0 '" +
      out.string() + "'");
  SCOPED_TRACE(streams);
  EXPECT_NE(streams.find("codec_name=h264|codec_type=video"), std::string::npos);
  EXPECT_NE(streams.find("codec_name=aac|codec_type=audio|sample_rate=48000|channels=2"), std::string::npos);
  // Both tracks from ffprobe: start and length within one frame + 20 ms.
  std::vector<double> starts, durations;
  std::size_t pos = 0;
  while ((pos = streams.find("start_time=", pos)) != std::string::npos) {
    starts.push_back(std::stod(streams.substr(pos + 11)));
    const auto d = streams.find("duration=", pos);
    durations.push_back(std::stod(streams.substr(d + 9)));
    pos = d;
  }
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NEAR(starts[0], starts[1], 0.034 + 0.020);
  EXPECT_NEAR(durations[0], durations[1], 0.034 + 0.020 + 0.05);
  EXPECT_NEAR(durations[0], 1.5, 0.3);
  // Every track's DTS rises strictly, and the whole file decodes without an
  // error (frames kept at their own times: no frame-rate conversion).
  for (const char* track : {"v:0", "a:0"}) {
    const auto dts = run_command(std::string("ffprobe -v error -select_streams ") + track +
                                 " -show_entries packet=dts -of csv=p=0 '" + out.string() + "'");
    long long last = std::numeric_limits<long long>::min();  // AAC priming starts below zero
    std::size_t at = 0;
    int packets = 0;
    while (at < dts.size()) {
      const auto end = dts.find('\n', at);
      const auto line = dts.substr(at, end - at);
      if (!line.empty() && line != "N/A") {
        const long long v = std::stoll(line);
        EXPECT_GT(v, last) << track << " packet " << packets;
        last = v;
        ++packets;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_GT(packets, 30) << track;
  }
  EXPECT_EQ(run_command("ffmpeg -v error -xerror -i '" + out.string() + "' -fps_mode passthrough -f null - 2>&1"), "");
}

TEST_F(MuxTasks, MixerStopsWithTheBuildToken) {
  // Set up directly: two sources, the mixer format, and the mixer thread
  // ends (its pool task completes) once the build's token is cancelled.
  TaskPool pool;
  auto [htx, hrx] = health_channel();
  SetupCtx ctx{&pool, htx, std::make_shared<SharedAudioSampleCounter>(timestamp::Timestamps::now(), 48'000),
               rt::CancellationToken(), nullptr};
  auto [a_tx, a_rx] = rt::channel<CapturedAudioFrame>(8);
  auto [b_tx, b_rx] = rt::channel<CapturedAudioFrame>(8);
  auto wireless = GeneratedAudio::info();
  wireless.is_wireless_transport = true;
  std::vector<AudioSourceBox> boxes;
  boxes.push_back(ChannelAudioSource(std::move(a_rx), mono_f32(44'100)).boxed());
  boxes.push_back(ChannelAudioSource(std::move(b_rx), wireless).boxed());
  auto prepared =
      rt_.handle().block_on(pipeline_detail::setup_audio_sources(std::move(boxes), timestamp::Timestamps::now(), ctx));
  ASSERT_TRUE(prepared && *prepared && **prepared);
  const auto& info = (**prepared)->info;
  EXPECT_EQ(info.sample_rate, 48'000u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.buffer_size, 1'024u);
  EXPECT_EQ(info.time_base.den, 1'000'000);
  EXPECT_EQ(info.sample_format.kind, media_info::SampleKind::F32);
  EXPECT_EQ(info.sample_format.layout, media_info::SampleLayout::Packed);
  EXPECT_TRUE((**prepared)->wireless);
  auto tasks = pool.take();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_STREQ(tasks[0].first, "audio-mixer");
  EXPECT_STREQ(tasks[1].first, "audio-mixer-stop");
  ctx.stop.cancel();
  for (auto& [name, handle] : tasks) {
    auto joined = rt_.handle().block_on(rt::timeout(3s, handle.join()));
    ASSERT_TRUE(joined) << name << " still running";
  }
}

}  // namespace
}  // namespace rix::recording
