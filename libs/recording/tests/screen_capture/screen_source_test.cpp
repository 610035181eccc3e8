// The screen source against the Xvfb display and the PulseAudio daemon of
// scripts/services: numbered frames of the test X client through the source
// into a pipeline frame channel, a restart after the captured monitor is
// removed and added again (the restarted stream is the one stopped), and
// the system audio of a tone played into the default sink.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/recording/sources/screen_capture/config.h"
#include "rix/rt/runtime.h"
#include "rix/rt/task.h"
#include "rix/tarko_targets/x11.h"
#include "rix/test_support/pulse_server.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "x_screen.h"
#include "x_test_client.h"

// g++ 12 reports asio's coroutine frame deallocation as mismatched when it
// inlines the frame's allocation of the set-up coroutine below (a known false
// positive: the frame's operator new and delete are a pair).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace rix::recording::sources::screen_capture {
namespace {

using namespace std::chrono_literals;
using tarko_targets::DisplayId;
using tarko_targets::DisplayImpl;
using tarko_targets::LogicalBounds;

using rix::testing::screen_id;
using rix::testing::warp_pointer;

timestamp::Instant instant_of(const timestamp::Timestamp& t) { return std::get<timestamp::Instant>(t.value()); }

// A pipeline's side of the source: the build context, the task pool and the
// frame channel the source feeds.
struct Rig {
  rt::Runtime rt;
  BuildCtx ctx = BuildCtx::create();
  TaskPool pool;
  std::shared_ptr<macos::VideoSource> source;
  std::optional<VideoFrameReceiver> frames;
  std::optional<AudioFrameReceiver> audio;

  SetupCtx setup_ctx() {
    return SetupCtx{&pool, ctx.health_tx,
                    std::make_shared<SharedAudioSampleCounter>(timestamp::Timestamps::now(), 48000), ctx.stop,
                    ctx.shared_cell};
  }

  // Sets the source up (and the system audio when given) and starts it.
  Status start(ScreenSources sources);
  Status stop() {
    auto r = rt.handle().block_on(source->stop());
    if (!r) return fail("the stop was abandoned");
    return *r;
  }

  // Ends the pipeline and waits for the source's tasks: what each returned.
  std::vector<std::pair<std::string, Status>> end_tasks() {
    ctx.stop.cancel();
    std::vector<std::pair<std::string, Status>> out;
    for (auto& [name, handle] : pool.take()) {
      auto r = handle.join_blocking_for(5s);
      if (!r) {
        out.emplace_back(name, fail("still running"));
      } else if (!*r) {
        out.emplace_back(name, fail("aborted"));
      } else {
        out.emplace_back(name, **r);
      }
    }
    return out;
  }

  std::vector<PipelineHealthEvent> health_events() {
    std::vector<PipelineHealthEvent> out;
    while (auto e = ctx.health_rx->try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

asio::awaitable<Status> start_rig(Rig* self, ScreenSources sources) {
  auto ctx = self->setup_ctx();
  auto setup = macos::VideoSource::setup(std::move(sources.video), ctx);
  auto source = co_await std::move(setup);
  if (!source) co_return std::unexpected(source.error());
  self->source = *source;
  if (sources.system_audio) {
    auto [tx, rx] = rt::channel<CapturedAudioFrame>(256);
    self->audio.emplace(std::move(rx));
    auto audio_setup = macos::SystemAudioSource::setup(std::move(*sources.system_audio), std::move(tx), ctx);
    auto erased = co_await std::move(audio_setup);
    if (!erased) co_return std::unexpected(erased.error());
  }
  auto [tx, rx] = rt::channel<CapturedVideoFrame>(300);
  self->frames.emplace(std::move(rx));
  auto start = self->source->start(std::move(tx));
  Status started = co_await std::move(start);
  co_return started;
}

Status Rig::start(ScreenSources sources) {
  auto r = rt.handle().block_on(start_rig(this, std::move(sources)));
  if (!r) return fail("the start was abandoned");
  return *r;
}

std::optional<std::uint32_t> frame_number(const CapturedVideoFrame& f) {
  const AVFrame* av = f.frame.av();
  return testing::read_frame_number(av->data[0], av->linesize[0], 0, 0);
}

TEST(ScreenSource, FeedsThePipelineChannelCroppedInOrderWithRisingTimestamps) {
  RIX_REQUIRE_X_DISPLAY();
  warp_pointer(1900, 1070);
  auto client = testing::XTestClient::start({"--x", "200", "--y", "100", "--w", "420", "--h", "64", "--fps", "100"});
  ASSERT_TRUE(client);
  ScreenCaptureInit in;
  in.display = screen_id();
  in.crop_bounds = LogicalBounds{200, 100, 420, 64};
  in.requested_fps = 30;
  in.show_cursor = false;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  EXPECT_EQ(config.video_info.width, 420u);
  EXPECT_EQ(config.video_info.height, 64u);
  EXPECT_EQ(config.video_info.pixel_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(config.video_info.frame_rate, (media_info::Rational{30, 1}));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  EXPECT_FALSE(sources.system_audio);

  Rig rig;
  ASSERT_OK(rig.start(std::move(sources)));
  // A second start touches nothing and succeeds.
  const auto again = rig.rt.handle().block_on(rig.source->start(rt::channel<CapturedVideoFrame>(1).first));
  ASSERT_TRUE(again.has_value());
  ASSERT_OK(*again);
  // Frames are read as they come and let go at once: they belong to the
  // stream's bounded pool.
  struct Seen {
    int width = 0;
    int height = 0;
    std::optional<std::uint32_t> number;
    timestamp::Instant captured;
  };
  std::vector<Seen> got;
  while (got.size() < 20) {
    auto f = rig.frames->recv_blocking_for(5s);
    ASSERT_TRUE(f.has_value()) << "after " << got.size() << " frames";
    got.push_back(Seen{f->frame.width(), f->frame.height(), frame_number(*f), instant_of(f->captured)});
  }
  ASSERT_OK(rig.stop());
  ASSERT_OK(rig.stop());  // once only
  EXPECT_FALSE(rig.source->current_stream().capturer->running());

  std::optional<std::uint32_t> last;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].width, 420);
    ASSERT_EQ(got[i].height, 64);
    ASSERT_TRUE(got[i].number) << "the counter sits at the crop's corner, frame " << i;
    if (last) {
      EXPECT_GT(*got[i].number, *last) << "frame " << i;
    }
    last = got[i].number;
    if (i > 0) {
      EXPECT_GT(got[i].captured, got[i - 1].captured);
    }
  }
  for (const auto& [name, status] : rig.end_tasks()) EXPECT_TRUE(status.has_value()) << name;
}

TEST(ScreenSource, StopWithoutStartSucceedsAndEndsTheSourceTasks) {
  RIX_REQUIRE_X_DISPLAY();
  ScreenCaptureInit in;
  in.display = screen_id();
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  Rig rig;
  auto set_up = rig.rt.handle().block_on([](Rig* r, ScreenSources s) -> asio::awaitable<Status> {
    auto ctx = r->setup_ctx();
    auto setup = macos::VideoSource::setup(std::move(s.video), ctx);
    auto source = co_await std::move(setup);
    if (!source) co_return std::unexpected(source.error());
    r->source = *source;
    co_return Status();
  }(&rig, std::move(sources)));
  ASSERT_TRUE(set_up && *set_up);
  ASSERT_OK(rig.stop());
  EXPECT_TRUE(rig.source->source_token().is_cancelled());
  for (const auto& [name, status] : rig.end_tasks()) EXPECT_TRUE(status.has_value()) << name;
}

TEST(ScreenSource, AGoneDisplayFailsToSetUp) {
  RIX_REQUIRE_X_DISPLAY();
  ScreenCaptureInit in;
  in.display = DisplayId{0xfffffff0u};
  auto config = VazuzoZevtureConfig::init(in);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(), "Bounds");
}

// A monitor of the test's own on the Xvfb screen.
class TestMonitor {
 public:
  TestMonitor() { ok_ = std::system("xrandr --setmonitor rixsrc 320/85x240/64+40+40 none") == 0; }
  ~TestMonitor() { (void)std::system("xrandr --delmonitor rixsrc >/dev/null 2>&1"); }
  bool ok() const { return ok_; }
  static std::optional<DisplayId> id() {
    for (const auto& d : DisplayImpl::list()) {
      if (d.name() == "rixsrc") return d.id();
    }
    return std::nullopt;
  }
  static void remove() { ASSERT_EQ(std::system("xrandr --delmonitor rixsrc"), 0); }
  static void add() { ASSERT_EQ(std::system("xrandr --setmonitor rixsrc 320/85x240/64+40+40 none"), 0); }

 private:
  bool ok_ = false;
};

template <typename K>
std::size_t count_of(const std::vector<PipelineHealthEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) {
    if (e.as<K>() != nullptr) ++n;
  }
  return n;
}

TEST(ScreenSource, ARestartAfterTheMonitorReturnsIsStoppedBySourceStop) {
  RIX_REQUIRE_X_DISPLAY();
  log::ScopedCapture logs;
  TestMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  const auto id = TestMonitor::id();
  ASSERT_TRUE(id);
  auto client = testing::XTestClient::start({"--x", "40", "--y", "40", "--w", "420", "--h", "64", "--fps", "100"});
  ASSERT_TRUE(client);
  ScreenCaptureInit in;
  in.display = *id;
  in.requested_fps = 30;
  in.show_cursor = false;
  // With an audio server the system audio goes and comes with the screen.
  const bool audio = std::getenv("PULSE_SERVER") != nullptr;
  in.system_audio = audio;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  EXPECT_EQ(config.video_info.width, 320u) << "a monitor without a mode is sized by its rectangle";
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  sources.video.restart_pause = 1500ms;
  Rig rig;
  ASSERT_OK(rig.start(std::move(sources)));
  ASSERT_TRUE(rig.frames->recv_blocking_for(5s).has_value());
  const auto first = rig.source->current_stream();

  TestMonitor::remove();
  // The stream sees the monitor gone (its check runs twice a second), then
  // the monitor comes back before the restart's pause is over.
  for (int i = 0; i < 60 && first.capturer->running(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(first.capturer->running()) << "the stream did not notice the monitor going";
  EXPECT_FALSE(first.capturer->audio_running()) << "the system stop ends the audio too";
  TestMonitor::add();
  // The monitor rebuilds the stream after its pause; frames come again.
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (rig.source->current_stream().capturer == first.capturer && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const auto rebuilt = rig.source->current_stream();
  if (rebuilt.capturer == first.capturer) {
    for (const auto& e : logs->events()) std::cerr << e.target << ": " << e.message << "\n";
  }
  ASSERT_NE(rebuilt.capturer, first.capturer) << "the stream was not rebuilt";
  EXPECT_FALSE(first.capturer->running());
  EXPECT_TRUE(rebuilt.capturer->running());
  EXPECT_EQ(rebuilt.capturer->audio_running(), audio);
  while (rig.frames->try_recv()) {
  }
  ASSERT_TRUE(rig.frames->recv_blocking_for(5s).has_value()) << "no frame after the restart";

  ASSERT_OK(rig.stop());
  EXPECT_FALSE(rebuilt.capturer->running()) << "the restarted stream was left running";
  EXPECT_FALSE(rebuilt.capturer->audio_running());
  EXPECT_FALSE(rebuilt.started->load());
  while (rig.frames->try_recv()) {
  }
  EXPECT_FALSE(rig.frames->recv_blocking_for(400ms).has_value()) << "frames after the stop";

  const auto events = rig.health_events();
  EXPECT_EQ(count_of<PipelineHealthEvent::SourceRestarting>(events), 1u);
  EXPECT_EQ(count_of<PipelineHealthEvent::SourceRestarted>(events), 1u);
  EXPECT_EQ(logs->count("macOS screen capture restarted successfully"), 1u);
  for (const auto& [name, status] : rig.end_tasks()) EXPECT_TRUE(status.has_value()) << name;
}

TEST(ScreenSource, AMonitorThatStaysGoneEndsTheMonitorTaskWithTargetLost) {
  RIX_REQUIRE_X_DISPLAY();
  TestMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  const auto id = TestMonitor::id();
  ASSERT_TRUE(id);
  ScreenCaptureInit in;
  in.display = *id;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  sources.video.restart_pause = 300ms;
  Rig rig;
  ASSERT_OK(rig.start(std::move(sources)));
  ASSERT_TRUE(rig.frames->recv_blocking_for(5s).has_value());
  TestMonitor::remove();
  std::this_thread::sleep_for(2s);
  const auto events = rig.health_events();
  EXPECT_EQ(count_of<PipelineHealthEvent::CaptureTargetLost>(events), 1u);
  ASSERT_OK(rig.stop());
  bool seen = false;
  for (const auto& [name, status] : rig.end_tasks()) {
    if (name != "screen-capture-monitor") continue;
    seen = true;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), fmt::format("Capture target display disappeared: {}", id->value));
  }
  EXPECT_TRUE(seen);
}

TEST(ScreenSource, SystemAudioOfAToneReachesTheAudioChannelWithEverySample) {
  RIX_REQUIRE_X_DISPLAY();
  RIX_REQUIRE_PULSE();
  // A null sink runs in real time only once a low-latency client reads it.
  testing::MonitorReader running(testing::environment_pulse_server(), "rec_out");
  testing::TonePlayer tone(testing::environment_pulse_server(), "rec_out", 440.0);
  ScreenCaptureInit in;
  in.display = screen_id();
  in.crop_bounds = LogicalBounds{0, 0, 64, 64};
  in.system_audio = true;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  ASSERT_TRUE(sources.system_audio);
  const auto counters = sources.video.channels.audio_counters;
  Rig rig;
  ASSERT_OK(rig.start(std::move(sources)));
  EXPECT_TRUE(rig.source->current_stream().capturer->audio_running());

  // Two seconds of audio: every frame stereo float at 48 kHz, the sample
  // counts adding up to the time recorded, the tone audible.
  std::uint64_t samples = 0;
  double energy = 0;
  std::optional<timestamp::Instant> first, last;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    auto f = rig.audio->recv_blocking_for(1s);
    ASSERT_TRUE(f.has_value()) << "no system audio";
    ASSERT_EQ(f->frame->format, AV_SAMPLE_FMT_FLT);
    ASSERT_EQ(f->frame->ch_layout.nb_channels, 2);
    ASSERT_EQ(f->frame->sample_rate, 48000);
    const auto* s = reinterpret_cast<const float*>(f->frame->data[0]);
    for (int i = 0; i < f->frame->nb_samples * 2; ++i) energy += static_cast<double>(s[i]) * s[i];
    if (!first) first = instant_of(f->captured);
    last = instant_of(f->captured);
    samples += static_cast<std::uint64_t>(f->frame->nb_samples);
  }
  ASSERT_OK(rig.stop());
  EXPECT_FALSE(rig.source->current_stream().capturer->audio_running());
  const double seconds = static_cast<double>(last->duration_since(*first).saturating_nanos()) / 1e9;
  EXPECT_GT(seconds, 1.5);
  // The samples cover the span between the first and the last capture
  // instant (plus the last frame), none lost.
  EXPECT_NEAR(static_cast<double>(samples) / 48000.0, seconds, 0.15);
  EXPECT_GT(std::sqrt(energy / (static_cast<double>(samples) * 2)), 0.05) << "the tone is missing";
  EXPECT_GT(counters->captured.load(), 0u);
  EXPECT_EQ(counters->dropped.load(), 0u);
  for (const auto& [name, status] : rig.end_tasks()) EXPECT_TRUE(status.has_value()) << name;
}

}  // namespace
}  // namespace rix::recording::sources::screen_capture
