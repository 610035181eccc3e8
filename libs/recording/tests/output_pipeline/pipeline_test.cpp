#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"
#include "synthetic.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;
using testing::GeneratedVideoConfig;
using testing::GeneratedVideoSource;
using testing::MuxerLog;
using testing::RecordingMuxer;
using testing::RecordingMuxerConfig;
using timestamp::Duration;

class Pipeline : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> body) {
    auto r = rt_.handle().block_on(std::move(body));
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return std::move(*r);
  }

  static asio::awaitable<Result<OutputPipeline>> build(OutputPipelineBuilder builder, RecordingMuxerConfig muxer,
                                                       GeneratedVideoConfig video) {
    return finish_build<GeneratedVideoSource, RecordingMuxer>(std::move(builder), std::move(muxer), video);
  }
  // Builds, records for `length` (calling `during` at half time) and stops.
  static asio::awaitable<std::pair<Result<StopOutcome>, std::chrono::milliseconds>> record(
      OutputPipelineBuilder builder, RecordingMuxerConfig muxer, GeneratedVideoConfig video,
      std::chrono::milliseconds length) {
    auto building = build(std::move(builder), std::move(muxer), video);
    auto built = co_await std::move(building);
    if (!built) co_return std::pair(Result<StopOutcome>(std::unexpected(built.error())), 0ms);
    auto wait = rt::sleep(length);
    co_await std::move(wait);
    const auto t0 = std::chrono::steady_clock::now();
    auto stopping = OutputPipeline::stop_with_outcome(std::move(*built));
    auto stopped = co_await std::move(stopping);
    co_return std::pair(std::move(stopped),
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
  }

  rt::Runtime rt_;
  rix::testing::TempFolder dir_;
};

void expect_strictly_increasing(const std::vector<Duration>& stamps) {
  for (std::size_t i = 1; i < stamps.size(); ++i) ASSERT_GT(stamps[i], stamps[i - 1]) << "at " << i;
}

TEST_F(Pipeline, RecordsAndStopsWithAnOutcome) {
  log::ScopedCapture logs;
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  auto [stopped, stop_time] = run(record(OutputPipeline::builder(dir_ / "screen.mp4"), muxer, {}, 1200ms));
  ASSERT_OK(stopped);
  EXPECT_LT(stop_time, 2s);
  std::lock_guard lock(seen->mutex);
  EXPECT_GE(seen->video.size(), 25u);
  expect_strictly_increasing(seen->video);
  EXPECT_EQ(seen->video.front(), Duration::zero());
  EXPECT_EQ(seen->stops, 1);
  EXPECT_EQ(seen->finishes, 1);
  ASSERT_TRUE(seen->final_timestamp);
  EXPECT_GE(*seen->final_timestamp, Duration::from_millis(1200));
  EXPECT_EQ(stopped->video_frame_count, seen->video.size());
  ASSERT_TRUE(stopped->video_range);
  EXPECT_EQ(stopped->video_range->first, Duration::zero());
  EXPECT_EQ(stopped->video_range->second, seen->video.back());
  EXPECT_EQ(stopped->video_info->width, 64u);
  EXPECT_EQ(stopped->output_path, dir_ / "screen.mp4");
  EXPECT_EQ(logs->count("first_timestamp receive timed out after 1s, defaulting to now"), 0u);
  EXPECT_EQ(logs->count("Task finished successfully"), 2u);  // capture-video and mux-video
  EXPECT_GE(logs->count("Built pipeline for output " + (dir_ / "screen.mp4").string()), 1u);
}

TEST_F(Pipeline, StartGateHoldsFramesUntilArmed) {
  log::ScopedCapture logs;
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  auto gate = RecordingStartGate::create();
  auto body = [](OutputPipelineBuilder b, RecordingMuxerConfig m,
                 std::shared_ptr<RecordingStartGate> g) -> asio::awaitable<Result<StopOutcome>> {
    auto building = Pipeline::build(std::move(b), std::move(m), {});
    auto built = co_await std::move(building);
    if (!built) co_return std::unexpected(built.error());
    auto wait = rt::sleep(400ms);
    co_await std::move(wait);
    g->arm_at(timestamp::Timestamps::now());
    auto more = rt::sleep(600ms);
    co_await std::move(more);
    auto stopping = OutputPipeline::stop_with_outcome(std::move(*built));
    co_return co_await std::move(stopping);
  };
  auto outcome = run(body(OutputPipeline::builder(dir_ / "a.mp4").with_start_gate(gate), muxer, gate));
  ASSERT_OK(outcome);
  EXPECT_EQ(logs->count("Start gate released the frame on screen at the arm point"), 1u);
  auto e = logs->find("Start gate released the frame on screen at the arm point");
  EXPECT_GE(std::get<std::uint64_t>(*e->field("held_frames")), 8u);
  // The first timestamp is the arm point.
  EXPECT_EQ(outcome->first_timestamp, timestamp::Timestamp(gate->stored_arm_time()->instant));
  std::lock_guard lock(seen->mutex);
  // About 0.6 s of frames, not 1 s.
  EXPECT_LE(seen->video.size(), 22u);
  EXPECT_GE(seen->video.size(), 12u);
  expect_strictly_increasing(seen->video);
}

TEST_F(Pipeline, PausedTimeIsLeftOut) {
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  auto flag = make_pause_flag();
  auto body = [](OutputPipelineBuilder b, RecordingMuxerConfig m, PauseFlag f) -> asio::awaitable<Result<StopOutcome>> {
    auto building = Pipeline::build(std::move(b), std::move(m), {});
    auto built = co_await std::move(building);
    if (!built) co_return std::unexpected(built.error());
    auto before = rt::sleep(700ms);
    co_await std::move(before);
    f->store(true);
    auto paused = rt::sleep(800ms);
    co_await std::move(paused);
    f->store(false);
    auto after = rt::sleep(700ms);
    co_await std::move(after);
    auto stopping = OutputPipeline::stop_with_outcome(std::move(*built));
    co_return co_await std::move(stopping);
  };
  auto outcome = run(body(OutputPipeline::builder(dir_ / "p.mp4").with_pause_flag(flag), muxer, flag));
  ASSERT_OK(outcome);
  std::lock_guard lock(seen->mutex);
  expect_strictly_increasing(seen->video);
  // 1.4 s recorded: the 0.8 s pause does not appear in the timeline.
  EXPECT_NEAR(seen->video.back().as_secs_f64(), 1.4, 0.15);
  EXPECT_LE(seen->video.size(), 47u);
  // No gap between consecutive frames longer than a few frame intervals.
  for (std::size_t i = 1; i < seen->video.size(); ++i)
    EXPECT_LT((seen->video[i].saturating_sub(seen->video[i - 1])).as_secs_f64(), 0.2) << i;
}

TEST_F(Pipeline, HungSourceStopIsBoundedToFiveSeconds) {
  log::ScopedCapture logs;
  GeneratedVideoConfig video;
  video.hang_stop = true;
  auto [stopped, stop_time] = run(record(OutputPipeline::builder(dir_ / "h.mp4"), {}, video, 300ms));
  ASSERT_OK(stopped);
  EXPECT_GE(stop_time, 4900ms);
  EXPECT_LT(stop_time, 7s);
  EXPECT_EQ(logs->count("Video source stop timed out after 5s, proceeding with shutdown"), 1u);
}

TEST_F(Pipeline, HungMuxerEndsTheStopAfterTenSeconds) {
  RecordingMuxerConfig muxer;
  muxer.hang_stop = true;
  auto [stopped, stop_time] = run(record(OutputPipeline::builder(dir_ / "m.mp4"), muxer, {}, 300ms));
  EXPECT_THAT(stopped, IsErrorWithText("Pipeline stop timed out after 10 s — tasks may still be running"));
  EXPECT_THAT(stopped, IsErrorOfKind(ErrorKind::TimedOut));
  EXPECT_GE(stop_time, 9900ms);
  EXPECT_LT(stop_time, 12s);
}

TEST_F(Pipeline, LateEncoderFinishIsWaitedFor) {
  RecordingMuxerConfig muxer;
  muxer.finish_delay = 3s;
  auto seen = muxer.log;
  auto [stopped, stop_time] = run(record(OutputPipeline::builder(dir_ / "l.mp4"), muxer, {}, 300ms));
  ASSERT_OK(stopped);
  EXPECT_GE(stop_time, 3s);
  EXPECT_EQ(seen->finishes, 1);
}

TEST_F(Pipeline, SourceStartFailureFailsTheBuild) {
  GeneratedVideoConfig video;
  video.fail_start = true;
  auto built = rt_.handle().block_on(build(OutputPipeline::builder(dir_ / "f.mp4"), {}, video));
  ASSERT_TRUE(built);
  EXPECT_THAT(*built, IsErrorWithText("camera unplugged"));
}

TEST_F(Pipeline, BuildInACancelledScopeFailsWithCaptureSetupCancelled) {
  GeneratedVideoConfig video;
  video.hang_start = true;
  auto scope = PipelineBuildScope::new_macos_segment();
  scope->cancel();
  auto built = rt_.handle().block_on(
      with_build_scope<Result<OutputPipeline>>(scope, build(OutputPipeline::builder(dir_ / "c"), {}, video)));
  ASSERT_TRUE(built);
  EXPECT_THAT(*built, IsErrorWithText("Capture setup cancelled"));
  auto drained = rt_.handle().block_on(scope->drain());
  ASSERT_TRUE(drained);
}

TEST_F(Pipeline, CancellingTheScopeDuringAPendingStartFailsTheBuild) {
  GeneratedVideoConfig video;
  video.hang_start = true;
  auto scope = PipelineBuildScope::new_macos_segment();
  auto body = [](ScopeRef s, OutputPipelineBuilder b,
                 GeneratedVideoConfig v) -> asio::awaitable<Result<OutputPipeline>> {
    auto building = rt::spawn(with_build_scope<Result<OutputPipeline>>(s, Pipeline::build(std::move(b), {}, v)));
    auto nap = rt::sleep(200ms);
    co_await std::move(nap);
    s->cancel();
    auto join = building.join();
    auto r = co_await std::move(join);
    co_return std::move(*r);
  };
  auto built = rt_.handle().block_on(body(scope, OutputPipeline::builder(dir_ / "c2"), video));
  ASSERT_TRUE(built);
  EXPECT_THAT(*built, IsErrorWithText("Capture setup cancelled"));
  EXPECT_EQ(rt_.handle().block_on(scope->drain()).value_or("x"), std::nullopt);
}

TEST_F(Pipeline, FailingMuxTaskStopsThePipeline) {
  RecordingMuxerConfig muxer;
  muxer.fail_video_after = 5;
  auto seen = muxer.log;
  auto body = [](OutputPipelineBuilder b, RecordingMuxerConfig m) -> asio::awaitable<Result<StopOutcome>> {
    auto building = Pipeline::build(std::move(b), std::move(m), {});
    auto built = co_await std::move(building);
    if (!built) co_return std::unexpected(built.error());
    // The failure cancels the pipeline by itself.
    auto done = PipelineDone::wait(built->done());
    auto failed = co_await std::move(done);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(built->stop_token().is_cancelled());
    auto stopping = OutputPipeline::stop_with_outcome(std::move(*built));
    co_return co_await std::move(stopping);
  };
  auto outcome = run(body(OutputPipeline::builder(dir_ / "x.mp4"), muxer));
  EXPECT_THAT(outcome,
              IsErrorWithText("Task mux-video failed: Video muxer stopped accepting frames at frame 6: encoder gone"));
  EXPECT_EQ(seen->finishes, 1);  // the muxer is still finished
}

TEST_F(Pipeline, NothingCapturedDefaultsTheFirstTimestamp) {
  log::ScopedCapture logs;
  auto gate = RecordingStartGate::create();  // never armed within the test
  auto [stopped, stop_time] = run(record(OutputPipeline::builder(dir_ / "n.mp4").with_start_gate(gate), {}, {}, 200ms));
  ASSERT_OK(stopped);
  EXPECT_EQ(logs->count("first_timestamp channel was dropped without sending a value, defaulting to now"), 1u);
  EXPECT_FALSE(stopped->video_range);
  EXPECT_EQ(stopped->video_frame_count, 0u);
}

TEST_F(Pipeline, VideoAndAudioShareOneMuxer) {
  RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  auto [src_tx, src_rx] = rt::channel<CapturedAudioFrame>(32);
  auto builder = OutputPipeline::builder(dir_ / "av.mp4")
                     .with_audio_source(ChannelAudioSource(std::move(src_rx), testing::GeneratedAudio::info()).boxed());
  auto built = rt_.handle().block_on(build(std::move(builder), muxer, {}));
  ASSERT_TRUE(built && *built);
  auto generator = testing::GeneratedAudio::run(std::move(src_tx), 100);
  generator.join();
  auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped);
  ASSERT_OK(*stopped);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->stops, 2);  // by the video and the audio task: harmless
  EXPECT_EQ(seen->finishes, 1);
  expect_strictly_increasing(seen->video);
  expect_strictly_increasing(seen->audio);
  // About 1 s of each.
  EXPECT_NEAR(seen->video.back().as_secs_f64(), 1.0, 0.2);
  EXPECT_NEAR(seen->audio.back().as_secs_f64(), 1.0, 0.2);
}

TEST_F(Pipeline, ThreadTasksReportTheirResult) {
  log::ScopedCapture logs;
  auto body = []() -> asio::awaitable<std::pair<Status, Status>> {
    TaskPool pool;
    EXPECT_TRUE(pool.spawn_thread("audio-mixer", [] { return Status(); }));
    EXPECT_TRUE(pool.spawn_thread("bad-thread", []() -> Status { return fail("no device"); }));
    auto tasks = pool.take();
    auto j1 = tasks[0].second.join();
    auto r1 = co_await std::move(j1);
    auto j2 = tasks[1].second.join();
    auto r2 = co_await std::move(j2);
    co_return std::pair(*r1, *r2);
  };
  auto [ok, bad] = run(body());
  EXPECT_OK(ok);
  EXPECT_THAT(bad, IsErrorWithText("no device"));
  auto e = logs->find("Task finished");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->thread == "audio-mixer" || e->thread == "bad-thread");
}

TEST_F(Pipeline, FinishFailureEndsTheStopAndOopFailureStillWaitsForTheFirstTimestamp) {
  struct Case {
    Error error;
    std::string text;
    std::size_t first_timestamp_warnings;
  };
  const Case cases[] = {
      {Error("trailer failed"), "Muxer finish failed: trailer failed", 0},
      {OopMediaFailureAfterJoin{Error("child exited 1")}.to_error(),
       "Muxer finish failed: out-of-process media finalization failed after the encoder joined: child exited 1", 1},
  };
  for (const auto& c : cases) {
    log::ScopedCapture logs;
    RecordingMuxerConfig muxer;
    muxer.finish_error = c.error;
    auto gate = RecordingStartGate::create();  // nothing is captured
    auto [stopped, stop_time] =
        run(record(OutputPipeline::builder(dir_ / "o.mp4").with_start_gate(gate), muxer, {}, 200ms));
    EXPECT_THAT(stopped, IsErrorWithText(c.text));
    EXPECT_EQ(logs->count("first_timestamp channel was dropped without sending a value, defaulting to now"),
              c.first_timestamp_warnings);
  }
}

TEST_F(Pipeline, ErasedAudioSourceStopWorkRunsInItsScope) {
  auto scope = PipelineBuildScope::new_macos_segment();
  auto body = [](ScopeRef s) -> asio::awaitable<std::optional<std::string>> {
    auto make = []() -> asio::awaitable<void> {
      ErasedAudioSource failing(testing::GeneratedAudio::info(),
                                []() -> asio::awaitable<Status> { co_return fail("device busy"); });
      ErasedAudioSource panicking(testing::GeneratedAudio::info(), []() -> asio::awaitable<Status> {
        throw std::runtime_error("boom");
        co_return Status();
      });
      co_return;  // both dropped here, inside the scope
    };
    auto in_scope = with_build_scope<void>(s, make());
    co_await std::move(in_scope);
    auto drain = s->drain();
    co_return co_await std::move(drain);
  };
  auto text = run(body(scope));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("device busy"), std::string::npos);
  EXPECT_NE(text->find("Capture source cleanup panicked"), std::string::npos);
}

TEST(MuxerLock, AHeldLockNeverBlocksTheRuntimeWorker) {
  // One worker: a blocking lock would stop the timer task as well.
  rt::Runtime one(rt::RuntimeOptions{.workers = 1});
  auto muxer = std::make_shared<Mutex<RecordingMuxer>>(RecordingMuxer({}));
  std::atomic<bool> held{false};
  std::thread holder([&] {
    auto guard = muxer->lock();
    held = true;
    std::this_thread::sleep_for(3s);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  auto body = [](SharedMuxer<RecordingMuxer> m) -> asio::awaitable<std::pair<Status, std::chrono::milliseconds>> {
    auto ticks = rt::spawn([]() -> asio::awaitable<std::chrono::milliseconds> {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 10; ++i) {
        auto nap = rt::sleep(100ms);
        co_await std::move(nap);
      }
      co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }());
    auto call = pipeline_detail::with_muxer<RecordingMuxer>(
        m, [](RecordingMuxer& mx) { return mx.send_video_frame({}, timestamp::Duration::zero()); });
    auto called = co_await std::move(call);
    auto join = ticks.join();
    auto ticked = co_await std::move(join);
    co_return std::pair(called ? *called : Status(std::unexpected(called.error())), *ticked);
  };
  auto r = one.handle().block_on(body(muxer));
  holder.join();
  ASSERT_TRUE(r);
  EXPECT_THAT(r->first, IsErrorWithText("Muxer lock not released within 2s"));
  EXPECT_LT(r->second, 1500ms);  // ten 100 ms timers ran on time meanwhile
}

TEST(VideoChannelCapacity, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::size_t want;
  };
  const Case cases[] = {{nullptr, 300}, {"", 300},  {"abc", 300},
                        {"-5", 300},    {"+", 300}, {"99999999999999999999", 300},
                        {"+64", 64},    {"0", 1},   {"4611686018427387903", 300}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("RIX_VIDEO_SOURCE_BUFFER_SIZE", c.value, 1);
    } else {
      ::unsetenv("RIX_VIDEO_SOURCE_BUFFER_SIZE");
    }
    EXPECT_EQ(get_video_source_channel_capacity(), c.want) << (c.value ? c.value : "unset");
  }
  // Bounded in bytes as well: 300 queued 4K NV12 frames would be 3.7 GB.
  ::setenv("RIX_VIDEO_SOURCE_BUFFER_SIZE", "100000", 1);
  const media_info::VideoInfo uhd{AV_PIX_FMT_NV12, 3840, 2160, {1, 60}, {60, 1}};
  const auto cap = video_source_channel_capacity(uhd);
  EXPECT_EQ(cap, kVideoChannelByteBudget / (3840 * 2160 * 3 / 2));
  ::unsetenv("RIX_VIDEO_SOURCE_BUFFER_SIZE");
  const media_info::VideoInfo huge{AV_PIX_FMT_NV12, 30000, 30000, {1, 60}, {60, 1}};
  EXPECT_EQ(video_source_channel_capacity(huge), 1u);
}

}  // namespace
}  // namespace rix::recording
