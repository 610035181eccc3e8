// The X11 capture stream against the Xvfb display of scripts/services, with
// the test X client drawing numbered frames, solid colours and colour bars.

#include "rix/tarko_vazuzozevturekit/capture.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "rix/tarko_targets/x11.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "rix/test_support/temp_folder.h"
#include "x_screen.h"
#include "x_test_client.h"

namespace {

namespace tvk = rix::tarko_vazuzozevturekit;
using rix::tarko_targets::DisplayId;
using rix::tarko_targets::DisplayImpl;
using rix::tarko_targets::LogicalBounds;
using rix::tarko_targets::WindowId;
using rix::testing::read_frame_number;
using rix::testing::XTestClient;
using namespace std::chrono_literals;

// One delivered NV12 frame, copied out of the pool.
struct Got {
  int w = 0, h = 0;
  std::vector<std::uint8_t> y, uv;
  rix::timestamp::Instant captured;
  std::uint8_t luma(int x, int yy) const { return y[static_cast<std::size_t>(yy * w + x)]; }
  std::uint8_t v_at(int x, int yy) const {
    return uv[static_cast<std::size_t>((yy / 2) * ((w + 1) / 2 * 2) + (x / 2) * 2 + 1)];
  }
};

// Collects the frames and the stop error of a stream.
struct Collector {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Got> frames;
  std::optional<tvk::StreamError> stop;

  tvk::CapturerCallbacks callbacks() {
    return tvk::CapturerCallbacks{
        [this](tvk::OutputType type, tvk::SampleBuffer sample) {
          ASSERT_EQ(type, tvk::OutputType::Screen);
          ASSERT_TRUE(sample.video && sample.video->has_image());
          const auto& v = *sample.video;
          Got g{v.width(), v.height(), {}, {}, v.captured()};
          const auto& p = v.planes();
          for (std::size_t r = 0; r < p[0].rows; ++r)
            g.y.insert(g.y.end(), p[0].data + r * p[0].stride, p[0].data + r * p[0].stride + v.width());
          const auto uv_row = static_cast<std::size_t>((v.width() + 1) / 2 * 2);
          for (std::size_t r = 0; r < p[1].rows; ++r)
            g.uv.insert(g.uv.end(), p[1].data + r * p[1].stride, p[1].data + r * p[1].stride + uv_row);
          std::lock_guard lock(m);
          frames.push_back(std::move(g));
          cv.notify_all();
        },
        [this](const tvk::StreamError& e) {
          std::lock_guard lock(m);
          stop = e;
          cv.notify_all();
        }};
  }
  bool wait_frames(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return frames.size() >= n; });
  }
  bool wait_stop(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return stop.has_value(); });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return frames.size();
  }
};

using rix::testing::screen_id;
using rix::testing::warp_pointer;

tvk::Capturer build(tvk::ContentFilter filter, tvk::StreamConfig cfg, Collector& sink) {
  auto c = tvk::CapturerBuilder::build(std::move(filter), cfg, sink.callbacks());
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(ScreenCapture, CroppedDisplayDeliversNumberedFramesInOrder) {
  RIX_REQUIRE_X_DISPLAY();
  warp_pointer(1900, 1070);  // out of the way
  auto client = XTestClient::start({"--x", "200", "--y", "100", "--w", "420", "--h", "64", "--fps", "100"});
  ASSERT_TRUE(client);
  Collector sink;
  auto cap = build(tvk::ContentFilter::display(screen_id()),
                   tvk::config::StreamCfgBuilder()
                       .with_fps(30)
                       .with_shows_cursor(false)
                       .with_source_rect(LogicalBounds{200, 100, 420, 64})
                       .build(),
                   sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(15));
  ASSERT_OK(cap.stop());
  std::lock_guard lock(sink.m);
  std::optional<std::uint32_t> last;
  for (const Got& g : sink.frames) {
    ASSERT_EQ(g.w, 420);
    ASSERT_EQ(g.h, 64);
    const auto n = read_frame_number(g.y.data(), g.w, 0, 0);
    ASSERT_TRUE(n) << "the counter sits at the crop's corner";
    if (last) {
      EXPECT_GT(*n, *last);
    }
    last = n;
  }
  for (std::size_t i = 1; i < sink.frames.size(); ++i) {
    EXPECT_GT(sink.frames[i].captured, sink.frames[i - 1].captured);
    // Paced at the 33 ms interval at most.
    EXPECT_GE(sink.frames[i].captured.duration_since(sink.frames[i - 1].captured).as_nanos(), 30'000'000u);
  }
}

TEST(ScreenCapture, TheCursorIsDrawnInOnlyWhenShown) {
  RIX_REQUIRE_X_DISPLAY();
  auto client = XTestClient::start(
      {"--x", "700", "--y", "300", "--w", "100", "--h", "100", "--mode", "solid", "--color", "00ff00"});
  ASSERT_TRUE(client);
  warp_pointer(750, 350);
  for (const bool shown : {true, false}) {
    Collector sink;
    auto cap = build(tvk::ContentFilter::display(screen_id()),
                     tvk::config::StreamCfgBuilder()
                         .with_fps(30)
                         .with_shows_cursor(shown)
                         .with_source_rect(LogicalBounds{700, 300, 100, 100})
                         .build(),
                     sink);
    ASSERT_OK(cap.start());
    ASSERT_TRUE(sink.wait_frames(1));
    ASSERT_OK(cap.stop());
    std::lock_guard lock(sink.m);
    const Got& g = sink.frames.front();
    int differing = 0;
    for (int yy = 0; yy < g.h; ++yy)
      for (int x = 0; x < g.w; ++x) differing += std::abs(int(g.luma(x, yy)) - 173) > 8 ? 1 : 0;
    if (shown) {
      EXPECT_GT(differing, 20) << "cursor pixels over the green window";
    } else {
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST(ScreenCapture, AStillScreenDeliversOnceAndABusyOneAtMostAtTheFrameRate) {
  RIX_REQUIRE_X_DISPLAY();
  warp_pointer(1900, 1070);
  auto still = XTestClient::start({"--x", "0", "--y", "600", "--w", "200", "--h", "100", "--mode", "solid"});
  ASSERT_TRUE(still);
  {
    Collector sink;
    auto cap = build(
        tvk::ContentFilter::display(screen_id()),
        tvk::config::StreamCfgBuilder().with_fps(30).with_source_rect(LogicalBounds{0, 600, 200, 100}).build(), sink);
    ASSERT_OK(cap.start());
    std::this_thread::sleep_for(700ms);
    ASSERT_OK(cap.stop());
    EXPECT_EQ(sink.count(), 1u) << "only the first picture";
    EXPECT_EQ(cap.stats().grabs, 1u);
  }
  auto busy = XTestClient::start({"--x", "300", "--y", "600", "--w", "420", "--h", "64", "--fps", "120"});
  ASSERT_TRUE(busy);
  Collector sink;
  auto cap = build(
      tvk::ContentFilter::display(screen_id()),
      tvk::config::StreamCfgBuilder().with_fps(30).with_source_rect(LogicalBounds{300, 600, 420, 64}).build(), sink);
  ASSERT_OK(cap.start());
  std::this_thread::sleep_for(1000ms);
  ASSERT_OK(cap.stop());
  EXPECT_GE(sink.count(), 20u);
  EXPECT_LE(sink.count(), 32u);
}

TEST(ScreenCapture, AWindowIsCapturedThroughCompositeEvenWhenCovered) {
  RIX_REQUIRE_X_DISPLAY();
  auto counter = XTestClient::start({"--x", "100", "--y", "800", "--w", "420", "--h", "64", "--fps", "60"});
  ASSERT_TRUE(counter);
  auto cover = XTestClient::start({"--x", "90", "--y", "790", "--w", "500", "--h", "100", "--mode", "solid"});
  ASSERT_TRUE(cover);
  Collector sink;
  auto cap = build(tvk::ContentFilter::window(WindowId{counter->window()}),
                   tvk::config::StreamCfgBuilder().with_fps(30).with_shows_cursor(false).build(), sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(5));
  ASSERT_OK(cap.stop());
  std::lock_guard lock(sink.m);
  std::optional<std::uint32_t> last;
  for (const Got& g : sink.frames) {
    EXPECT_EQ(g.w, 420);
    const auto n = read_frame_number(g.y.data(), g.w, 0, 0);
    ASSERT_TRUE(n);
    if (last) {
      EXPECT_GT(*n, *last);
    }
    last = n;
  }
}

TEST(ScreenCapture, AnExcludedWindowLeavesNoPixelBehind) {
  RIX_REQUIRE_X_DISPLAY();
  warp_pointer(1900, 1070);
  auto below = XTestClient::start(
      {"--x", "1000", "--y", "100", "--w", "300", "--h", "300", "--mode", "solid", "--color", "00ff00"});
  ASSERT_TRUE(below);
  auto red = XTestClient::start(
      {"--x", "1050", "--y", "150", "--w", "100", "--h", "100", "--mode", "solid", "--color", "ff0000"});
  ASSERT_TRUE(red);
  auto above = XTestClient::start(
      {"--x", "1100", "--y", "200", "--w", "100", "--h", "100", "--mode", "solid", "--color", "0000ff"});
  ASSERT_TRUE(above);
  Collector sink;
  auto cap = build(
      tvk::ContentFilter::display(screen_id(), {WindowId{red->window()}}),
      tvk::config::StreamCfgBuilder().with_fps(30).with_source_rect(LogicalBounds{1000, 100, 300, 300}).build(), sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(1));
  ASSERT_OK(cap.stop());
  std::lock_guard lock(sink.m);
  const Got& g = sink.frames.front();
  int red_pixels = 0;
  for (int yy = 0; yy < g.h; ++yy)
    for (int x = 0; x < g.w; ++x) red_pixels += (g.v_at(x, yy) > 200 && g.luma(x, yy) < 100) ? 1 : 0;
  EXPECT_EQ(red_pixels, 0);
  EXPECT_NEAR(g.luma(75, 75), 173, 2) << "the green window shows where the red one was";
  EXPECT_NEAR(g.luma(125, 125), 32, 2) << "the blue window above it still shows";
}

TEST(ScreenCapture, ColourBarsSurviveDecodingWithTheFfmpegCli) {
  RIX_REQUIRE_X_DISPLAY();
  warp_pointer(1900, 1070);
  auto bars = XTestClient::start({"--x", "0", "--y", "0", "--w", "640", "--h", "360", "--mode", "bars"});
  ASSERT_TRUE(bars);
  Collector sink;
  auto cap =
      build(tvk::ContentFilter::display(screen_id()),
            tvk::config::StreamCfgBuilder().with_fps(30).with_source_rect(LogicalBounds{0, 0, 640, 360}).build(), sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(1));
  ASSERT_OK(cap.stop());
  rix::testing::TempFolder tmp;
  {
    std::lock_guard lock(sink.m);
    std::ofstream f(tmp / "bars.nv12", std::ios::binary);
    f.write(reinterpret_cast<const char*>(sink.frames[0].y.data()),
            static_cast<std::streamsize>(sink.frames[0].y.size()));
    f.write(reinterpret_cast<const char*>(sink.frames[0].uv.data()),
            static_cast<std::streamsize>(sink.frames[0].uv.size()));
  }
  const std::string cmd =
      "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 640x360 -color_range tv -colorspace bt709 -i " +
      (tmp / "bars.nv12").string() +
      " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=rgb24 -f "
      "rawvideo " +
      (tmp / "bars.rgb").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(tmp / "bars.rgb", std::ios::binary);
  std::vector<std::uint8_t> rgb((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(rgb.size(), 640u * 360 * 3);
  const std::uint32_t colours[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x101010};
  for (int i = 0; i < 8; ++i) {
    const std::size_t at = (180u * 640 + static_cast<std::size_t>(i * 80 + 40)) * 3;
    for (int ch = 0; ch < 3; ++ch) {
      const int want = static_cast<int>((colours[i] >> (16 - 8 * ch)) & 0xff);
      EXPECT_NEAR(rgb[at + static_cast<std::size_t>(ch)], want, 2) << "bar " << i << " channel " << ch;
    }
  }
}

TEST(ScreenCapture, AMonitorAddedAndRemovedStartsAndStopsItsStream) {
  RIX_REQUIRE_X_DISPLAY();
  ASSERT_EQ(std::system("xrandr --setmonitor rixtest 640/169x480/127+100+100 none"), 0);
  std::optional<DisplayId> id;
  for (const auto& d : DisplayImpl::list()) {
    if (d.name() == "rixtest") id = d.id();
  }
  ASSERT_TRUE(id);
  EXPECT_EQ(DisplayImpl::from_id(*id)->logical_bounds(), (LogicalBounds{100, 100, 640, 480}));
  Collector sink;
  auto cap = build(tvk::ContentFilter::display(*id), tvk::config::StreamCfgBuilder().with_fps(30).build(), sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(1));
  {
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.frames[0].w, 640);
    EXPECT_EQ(sink.frames[0].h, 480);
  }
  ASSERT_EQ(std::system("xrandr --delmonitor rixtest"), 0);
  ASSERT_TRUE(sink.wait_stop(3s));
  EXPECT_EQ(sink.stop->code, tvk::kSystemStopped);
  EXPECT_EQ(sink.stop->domain, tvk::kStreamErrorDomain);
  EXPECT_FALSE(cap.running());
  EXPECT_OK(cap.stop());
  EXPECT_FALSE(DisplayImpl::from_id(*id));
  // A display that is gone cannot start.
  Collector again;
  auto gone = build(tvk::ContentFilter::display(*id), {}, again);
  EXPECT_FALSE(gone.start().has_value());
}

TEST(ScreenCapture, AClosedWindowStopsItsStreamAsTheSystem) {
  RIX_REQUIRE_X_DISPLAY();
  auto client = XTestClient::start({"--mode", "solid"});
  ASSERT_TRUE(client);
  Collector sink;
  auto cap = build(tvk::ContentFilter::window(WindowId{client->window()}),
                   tvk::config::StreamCfgBuilder().with_fps(30).build(), sink);
  ASSERT_OK(cap.start());
  ASSERT_TRUE(sink.wait_frames(1));
  client.reset();
  ASSERT_TRUE(sink.wait_stop(3s));
  EXPECT_EQ(sink.stop->code, tvk::kSystemStopped);
}

TEST(ScreenCapture, AFullPoolDropsFramesInsteadOfGrowing) {
  RIX_REQUIRE_X_DISPLAY();
  auto busy = XTestClient::start({"--x", "300", "--y", "400", "--w", "420", "--h", "64", "--fps", "120"});
  ASSERT_TRUE(busy);
  std::mutex m;
  std::vector<tvk::VideoFrame> held;
  auto cap = tvk::CapturerBuilder::build(tvk::ContentFilter::display(screen_id()),
                                         tvk::config::StreamCfgBuilder()
                                             .with_fps(60)
                                             .with_queue_depth(3)
                                             .with_source_rect(LogicalBounds{300, 400, 420, 64})
                                             .build(),
                                         tvk::CapturerCallbacks{[&](tvk::OutputType, tvk::SampleBuffer s) {
                                                                  std::lock_guard lock(m);
                                                                  held.push_back(std::move(*s.video));  // never let go
                                                                },
                                                                {}});
  ASSERT_TRUE(cap);
  ASSERT_OK(cap->start());
  std::this_thread::sleep_for(400ms);
  ASSERT_OK(cap->stop());
  EXPECT_EQ(held.size(), 3u);
  EXPECT_GT(cap->stats().frames_dropped, 5u);
}

}  // namespace
