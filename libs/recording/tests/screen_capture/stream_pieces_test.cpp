// The pieces of the screen stream that need no server: the tuning values,
// the audio path of the stream's callback with chunks of any size, the
// supervision of the system audio and the stall relay.

#include <cstdlib>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/recording/sources/screen_capture/macos/system_audio.h"
#include "rix/recording/sources/screen_capture/macos/video_source.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/result.h"

namespace rix::recording::sources::screen_capture::macos {
namespace {

using namespace std::chrono_literals;

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(ScreenStreamTuning, BufferSizeAndQueueDepthFromTheEnvironment) {
  struct Case {
    const char* buffer;
    std::uint64_t want_buffer;
    const char* depth;
    std::int64_t want_depth;
  };
  const Case cases[] = {{nullptr, 15, nullptr, 8}, {"+20", 20, "-2", -2}, {"-1", 15, "5", 5},
                        {"abc", 15, "+", 8},       {"", 15, "x1", 8},     {"0", 0, "+12", 12}};
  for (const auto& c : cases) {
    EnvVar b("RIX_SCREEN_BUFFER_SIZE", c.buffer);
    EnvVar d("RIX_MAX_QUEUE_DEPTH", c.depth);
    EXPECT_EQ(get_screen_buffer_size(), c.want_buffer) << (c.buffer ? c.buffer : "unset");
    EXPECT_EQ(get_max_queue_depth(), c.want_depth) << (c.depth ? c.depth : "unset");
  }
  // ceil(fps x 5 / 30) within [3, max]; a maximum below 3 keeps 3.
  EXPECT_EQ(queue_depth_for(30, 8), 5);
  EXPECT_EQ(queue_depth_for(24, 8), 4);
  EXPECT_EQ(queue_depth_for(60, 8), 8);
  EXPECT_EQ(queue_depth_for(1, 8), 3);
  EXPECT_EQ(queue_depth_for(60, 5), 5);
  EXPECT_EQ(queue_depth_for(60, -2), 3);
}

TEST(ScreenStreamTuning, StopErrorsAreClassifiedByDomainAndCode) {
  EXPECT_TRUE(is_user_stop_error({tvk::kStreamErrorDomain, tvk::kUserStopped, ""}));
  EXPECT_TRUE(is_system_stop_error({tvk::kStreamErrorDomain, tvk::kSystemStopped, ""}));
  EXPECT_FALSE(is_user_stop_error({"other", tvk::kUserStopped, ""}));
  EXPECT_FALSE(is_system_stop_error({"other", tvk::kSystemStopped, ""}));
  EXPECT_FALSE(is_system_stop_error({tvk::kStreamErrorDomain, tvk::kUserStopped, ""}));
}

// A stream output over fresh channels.
struct OutputRig {
  AudioFrameReceiver audio_rx;
  VideoFrameReceiver video_rx;
  HealthReceiver health_rx;
  StreamChannels channels;
  static OutputRig make(std::size_t audio_capacity = 1024) {
    auto [vtx, vrx] = rt::channel<CapturedVideoFrame>(4);
    auto [atx, arx] = rt::channel<CapturedAudioFrame>(audio_capacity);
    auto [htx, hrx] = rt::channel<PipelineHealthEvent>(32);
    auto [stop_tx, stop_rx] = rt::broadcast<tvk::StreamError>(1);
    return OutputRig{std::move(arx), std::move(vrx), std::move(hrx),
                     StreamChannels{std::move(vtx), std::move(atx), stop_tx, std::move(htx),
                                    std::make_shared<VideoCaptureCounters>(), std::make_shared<SystemAudioCounters>()}};
  }
};

TEST(ScreenStreamOutput, AudioChunksOfAnySizeKeepEverySampleInOrder) {
  // The server hands over chunks that are not whole sample frames (8 bytes
  // here) and FFmpeg pads the frames' line sizes: neither may cost a sample.
  auto rig = OutputRig::make();
  StreamOutput output(rig.channels);
  constexpr std::size_t kSamples = 4801;
  std::vector<float> sent(kSamples * 2);
  std::iota(sent.begin(), sent.end(), 1.0f);
  const auto* bytes = reinterpret_cast<const std::byte*>(sent.data());
  const std::size_t sizes[] = {4097, 3, 1001, 8, 1, 2, 5, 960 * 8 + 4, 1023};
  std::size_t at = 0;
  for (std::size_t i = 0; at < sent.size() * sizeof(float); ++i) {
    const std::size_t n = std::min(sizes[i % std::size(sizes)], sent.size() * sizeof(float) - at);
    output.audio(std::span(bytes + at, n), timestamp::Instant::now());
    at += n;
  }
  std::vector<float> got;
  while (auto f = rig.audio_rx.try_recv()) {
    ASSERT_EQ(f->frame->format, AV_SAMPLE_FMT_FLT);
    ASSERT_EQ(f->frame->ch_layout.nb_channels, 2);
    const auto* s = reinterpret_cast<const float*>(f->frame->data[0]);
    got.insert(got.end(), s, s + f->frame->nb_samples * 2);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(rig.channels.audio_counters->dropped.load(), 0u);
}

TEST(ScreenStreamOutput, AFullAudioChannelDropsAfterFiftyMillisecondsWithAStallEvent) {
  auto rig = OutputRig::make(0);
  StreamOutput output(rig.channels);
  std::vector<std::byte> chunk(960 * 8);
  output.audio(chunk, timestamp::Instant::now());  // the sender's own slot
  const auto t0 = std::chrono::steady_clock::now();
  output.audio(chunk, timestamp::Instant::now());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 500ms);
  EXPECT_EQ(rig.channels.audio_counters->captured.load(), 1u);
  EXPECT_EQ(rig.channels.audio_counters->dropped.load(), 1u);
  auto e = rig.health_rx.try_recv();
  ASSERT_TRUE(e);
  const auto* stalled = e->as<PipelineHealthEvent::PipelineStalled>();
  ASSERT_NE(stalled, nullptr);
  EXPECT_EQ(stalled->source, "screen-system-audio");
  EXPECT_GE(stalled->waited_ms, 50u);
}

// The system-audio task fed with stop errors.
struct SupervisionRun {
  Status result;
  bool pipeline_stopped = false;
  bool shared_cell = false;
  bool started = true;
  std::chrono::milliseconds took{0};
};

SupervisionRun supervise(const std::vector<tvk::StreamError>& errors) {
  rt::Runtime rt;
  auto [tx, rx] = rt::broadcast<tvk::StreamError>(1);
  rt::CancellationToken token;
  rt::CancellationToken pipeline;
  auto started = std::make_shared<std::atomic<bool>>(true);
  auto cell = std::make_shared<std::atomic<bool>>(false);
  const auto t0 = std::chrono::steady_clock::now();
  auto handle = rt.handle().spawn(
      supervise_system_audio(SystemAudioSupervision{token, tx.subscribe(), started, cell, pipeline, 20ms}));
  for (const auto& e : errors) {
    std::this_thread::sleep_for(40ms);  // after the wait of the stop before
    (void)tx.send(e);
  }
  std::this_thread::sleep_for(100ms);
  token.cancel();
  auto r = handle.join_blocking_for(3s);
  SupervisionRun run;
  run.result = r && *r ? **r : fail("did not end");
  run.pipeline_stopped = pipeline.is_cancelled();
  run.shared_cell = cell->load();
  run.started = started->load();
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return run;
}

TEST(SystemAudioSupervision, TheFourthSystemStopEndsTheTrackWithTheDisplayMessage) {
  log::ScopedCapture logs;
  const tvk::StreamError system{tvk::kStreamErrorDomain, tvk::kSystemStopped, "The X connection broke"};
  const auto three = supervise({system, system, system});
  EXPECT_TRUE(three.result.has_value()) << "three system stops are waited out";
  EXPECT_EQ(logs->count("Screen capture audio stream stopped by system, waiting for restart"), 3u);
  const auto four = supervise({system, system, system, system});
  ASSERT_FALSE(four.result);
  EXPECT_EQ(four.result.error().display(),
            "Screen capture stopped because macOS made the display unavailable. This commonly happens when the lid "
            "is closed or the display sleeps.");
  EXPECT_EQ(logs->count("Screen capture audio stream stopped by the system (exhausted restarts)"), 1u);
  EXPECT_FALSE(four.pipeline_stopped);
}

TEST(SystemAudioSupervision, UserStopsEndThePipelineAndOtherErrorsFailWithTheirText) {
  const auto user = supervise({{tvk::kStreamErrorDomain, tvk::kUserStopped, "stopped"}});
  EXPECT_OK(user.result);
  EXPECT_TRUE(user.pipeline_stopped);
  EXPECT_TRUE(user.shared_cell);
  EXPECT_FALSE(user.started);

  const auto foreign = supervise({{"elsewhere", tvk::kSystemStopped, "a stop from elsewhere"}});
  ASSERT_FALSE(foreign.result);
  EXPECT_EQ(foreign.result.error().display(), "a stop from elsewhere");
  EXPECT_FALSE(foreign.pipeline_stopped);

  const auto none = supervise({});
  EXPECT_TRUE(none.result.has_value()) << "cancelled without any stop";
}

TEST(StallForwarder, RelaysEveryEventUntilTheSendersAreGone) {
  rt::Runtime rt;
  auto [src_tx, src_rx] = rt::channel<PipelineHealthEvent>(32);
  auto [pipe_tx, pipe_rx] = health_channel();
  for (std::uint64_t i = 0; i < 3; ++i)
    (void)src_tx.try_send(PipelineHealthEvent::PipelineStalled{"screen-video", 50u + i});
  { auto gone = std::move(src_tx); }
  auto r = rt.handle().block_on(forward_stall_events(rt::CancellationToken(), std::move(src_rx), pipe_tx));
  ASSERT_TRUE(r);
  EXPECT_OK(*r);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto e = pipe_rx.try_recv();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->as<PipelineHealthEvent::PipelineStalled>()->waited_ms, 50u + i);
  }
}

}  // namespace
}  // namespace rix::recording::sources::screen_capture::macos
