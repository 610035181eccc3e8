#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "rix/log/capture.h"
#include "rix/recording/output_pipeline/ffmpeg/audio_muxers.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"
#include "synthetic.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;
using testing::GeneratedAudio;

// ffprobe's value of one field of the file's first audio stream (or format).
std::string probe(const std::filesystem::path& file, const std::string& entries) {
  const auto cmd = "ffprobe -v error -select_streams a:0 -show_entries " + entries +
                   " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The packet timestamps of the first audio stream, in seconds.
std::vector<double> packet_times(const std::filesystem::path& file) {
  std::vector<double> times;
  const auto text = probe(file, "packet=pts_time");
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    const auto line = text.substr(pos, end - pos);
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return times;
}

class AudioPipeline : public ::testing::Test {
 protected:
  // Records generated audio (`frames` of 10 ms, with a device gap) into M,
  // pausing between `pause_at` and `pause_at + pause_len` when asked.
  template <typename M>
  Result<StopOutcome> record(std::filesystem::path out, typename M::Config config, int frames, int gap_after,
                             std::chrono::milliseconds gap, std::vector<std::string>* health = nullptr,
                             PauseFlag pause = nullptr, std::chrono::milliseconds pause_at = 0ms,
                             std::chrono::milliseconds pause_len = 0ms) {
    auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(32);
    auto builder = OutputPipeline::builder(out).with_pause_flag(pause).with_audio_source(
        ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()).boxed());
    auto built = rt_.handle().block_on(finish_build_audio<M>(std::move(builder), std::move(config)));
    EXPECT_TRUE(built && *built);
    if (!built || !*built) return std::unexpected(Error("build failed"));
    auto pipeline = std::move(**built);
    auto health_rx = pipeline.take_health_receiver();
    auto generator = GeneratedAudio::run(std::move(src_tx), frames, gap_after, gap);
    if (pause) {
      std::this_thread::sleep_for(pause_at);
      pause->store(true);
      std::this_thread::sleep_for(pause_len);
      pause->store(false);
    }
    generator.join();
    std::this_thread::sleep_for(50ms);
    auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(pipeline)));
    if (health && health_rx) {
      while (auto e = health_rx->try_recv()) health->emplace_back(e->name());
    }
    if (!stopped) return std::unexpected(stopped.error().to_error());
    return std::move(*stopped);
  }

  rt::Runtime rt_;
  rix::testing::TempFolder dir_;
};

TEST_F(AudioPipeline, GapIsFilledWithSilence) {
  log::ScopedCapture logs;
  std::vector<std::string> health;
  const auto out = dir_ / "audio" / "system_audio.m4a";
  auto outcome = record<FragmentedAudioMuxer>(out, {}, 150, 60, 400ms, &health);
  ASSERT_OK(outcome);
  EXPECT_EQ(std::filesystem::status(out.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(logs->count("Audio gap detected, inserting silence"), 1u);
  EXPECT_NE(std::find(health.begin(), health.end(), "audio_gap"), health.end());
  // 1.5 s of audio plus 0.4 s of inserted silence, as the wall clock ran.
  const double duration = std::stod(probe(out, "stream=duration"));
  EXPECT_NEAR(duration, 1.9, 0.12);
  const auto times = packet_times(out);
  ASSERT_GT(times.size(), 50u);
  for (std::size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << i;
  EXPECT_EQ(probe(out, "stream=codec_name"), "aac\n");
}

TEST_F(AudioPipeline, PauseIsCutFromTheTrack) {
  auto flag = make_pause_flag();
  const auto out = dir_ / "mic.m4a";
  auto outcome = record<FragmentedAudioMuxer>(out, {}, 200, -1, 0ms, nullptr, flag, 600ms, 700ms);
  ASSERT_OK(outcome);
  // 2.0 s recorded with 0.7 s paused.
  EXPECT_NEAR(std::stod(probe(out, "stream=duration")), 1.3, 0.12);
}

TEST_F(AudioPipeline, DashSegmentsWithAManifest) {
  const auto out = dir_ / "segments" / "audio";
  DashSegmentedAudioMuxer::Config config;
  config.segment_duration = timestamp::Duration::from_secs(1);
  auto outcome = record<DashSegmentedAudioMuxer>(out, config, 250, -1, 0ms);
  ASSERT_OK(outcome);
  EXPECT_TRUE(std::filesystem::exists(out / "init.mp4"));
  EXPECT_TRUE(std::filesystem::exists(out / "manifest.json"));
  int segments = 0;
  for (const auto& e : std::filesystem::directory_iterator(out))
    if (e.path().extension() == ".m4s") ++segments;
  EXPECT_GE(segments, 2);
}

TEST_F(AudioPipeline, AnAudioOnlyBuildNeedsASource) {
  auto built =
      rt_.handle().block_on(finish_build_audio<FragmentedAudioMuxer>(OutputPipeline::builder(dir_ / "x.m4a"), {}));
  ASSERT_TRUE(built);
  EXPECT_THAT(*built, IsErrorWithText("Invariant: No audio sources"));
}

TEST_F(AudioPipeline, StartGateTrimsTheFirstFrameAtTheArmPoint) {
  log::ScopedCapture logs;
  auto gate = RecordingStartGate::create();
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(32);
  auto log = std::make_shared<testing::MuxerLog>();
  testing::RecordingMuxerConfig config;
  config.log = log;
  auto builder = OutputPipeline::builder(dir_ / "g.m4a")
                     .with_start_gate(gate)
                     .with_audio_source(ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()).boxed());
  auto built = rt_.handle().block_on(finish_build_audio<testing::RecordingMuxer>(std::move(builder), config));
  ASSERT_TRUE(built && *built);
  auto pipeline = std::move(**built);
  // A frame captured 5 ms before the arm point: 240 of its 480 samples lie
  // before it.
  const auto arm = timestamp::Timestamps::now();
  auto early = create_silence_frame(GeneratedAudio::info(), 480);
  ASSERT_OK(early);
  ASSERT_TRUE(
      src_tx.send_blocking(CapturedAudioFrame{std::move(*early), arm.instant - timestamp::Duration::from_millis(5)}));
  std::this_thread::sleep_for(50ms);  // dropped: the gate is not armed yet
  gate->arm_at(arm);
  auto before = create_silence_frame(GeneratedAudio::info(), 480);
  ASSERT_TRUE(
      src_tx.send_blocking(CapturedAudioFrame{std::move(*before), arm.instant - timestamp::Duration::from_millis(5)}));
  std::this_thread::sleep_for(50ms);
  { auto gone = std::move(src_tx); }
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(pipeline)));
  ASSERT_TRUE(stopped);
  auto e = logs->find("Start gate admitted first audio frame at the arm point");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("held_frames")), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("trimmed_samples")), 240u);
  std::lock_guard lock(log->mutex);
  ASSERT_FALSE(log->audio_samples.empty());
  EXPECT_EQ(log->audio_samples.front(), 240);
  EXPECT_EQ(log->audio.front(), timestamp::Duration::zero());
}

// ChannelAudioSource forwarding, without a pipeline around it.
class ChannelForwarding : public ::testing::Test {
 protected:
  rt::Runtime rt_;
};

TEST_F(ChannelForwarding, ClosedPipelineChannelFreesFramesAndGoesOn) {
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(4);
  auto [pipe_tx, pipe_rx] = rt::channel<CapturedAudioFrame>(4);
  TaskPool pool;
  SetupCtx ctx{&pool, health_channel().first, nullptr, {}, nullptr};
  auto erased = rt_.handle().block_on(ChannelAudioSource::setup(
      ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()), std::move(pipe_tx), ctx));
  ASSERT_TRUE(erased && *erased);
  { auto gone = std::move(pipe_rx); }
  for (int i = 0; i < 20; ++i) {
    auto f = create_silence_frame(GeneratedAudio::info(), 480);
    ASSERT_TRUE(src_tx.send_blocking(CapturedAudioFrame{std::move(*f), timestamp::Instant::now()}));
  }
}

TEST_F(ChannelForwarding, CancelledScopeEndsTheForwarding) {
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(4);
  auto [pipe_tx, pipe_rx] = rt::channel<CapturedAudioFrame>(4);
  auto scope = PipelineBuildScope::new_macos_segment();
  TaskPool pool;
  SetupCtx ctx{&pool, health_channel().first, nullptr, {}, nullptr};
  auto erased = rt_.handle().block_on(with_build_scope<Result<ErasedAudioSource>>(
      scope, ChannelAudioSource::setup(ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()),
                                       std::move(pipe_tx), ctx)));
  ASSERT_TRUE(erased && *erased);
  EXPECT_EQ(scope->pending_completions(), 1u);
  auto drained = rt_.handle().block_on(scope->drain());
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, std::nullopt);
  // The source channel is closed: sends fail, and the pipeline channel ended.
  auto f = create_silence_frame(GeneratedAudio::info(), 480);
  EXPECT_FALSE(src_tx.send_blocking(CapturedAudioFrame{std::move(*f), timestamp::Instant::now()}));
  EXPECT_EQ(pipe_rx.recv_blocking(), std::nullopt);
}

TEST_F(ChannelForwarding, EndsWithItsSourceChannel) {
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(4);
  auto [pipe_tx, pipe_rx] = rt::channel<CapturedAudioFrame>(4);
  TaskPool pool;
  SetupCtx ctx{&pool, health_channel().first, nullptr, {}, nullptr};
  auto erased = rt_.handle().block_on(ChannelAudioSource::setup(
      ChannelAudioSource(std::move(src_rx), GeneratedAudio::info()), std::move(pipe_tx), ctx));
  ASSERT_TRUE(erased && *erased);
  auto f = create_silence_frame(GeneratedAudio::info(), 480);
  ASSERT_TRUE(src_tx.send_blocking(CapturedAudioFrame{std::move(*f), timestamp::Instant::now()}));
  { auto gone = std::move(src_tx); }
  EXPECT_TRUE(pipe_rx.recv_blocking());
  EXPECT_EQ(pipe_rx.recv_blocking(), std::nullopt);
}

}  // namespace
}  // namespace rix::recording
