#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/recording/sources/screen_capture/target.h"
#include "rix/test_support/services.h"
#include "x_test_client.h"

namespace {

namespace sc = rix::recording::sources::screen_capture;
using rix::tarko_targets::DisplayId;
using rix::tarko_targets::DisplayImpl;
using rix::tarko_targets::LogicalBounds;
using rix::tarko_targets::PhysicalSize;
using rix::tarko_targets::WindowId;

TEST(CaptureTargetJson, EveryVariantRoundTrips) {
  const std::pair<sc::VazuzoZevtureTarget, const char*> cases[] = {
      {sc::WindowTarget{WindowId{42}}, R"({"variant":"window","id":"42"})"},
      {sc::DisplayTarget{DisplayId{7}}, R"({"variant":"display","id":"7"})"},
      {sc::AreaTarget{DisplayId{7}, {{10.5, 20}, {800, 600}}},
       R"({"variant":"area","screen":"7","bounds":{"position":{"x":10.5,"y":20.0},"size":{"width":800.0,"height":600.0}}})"},
      {sc::CameraOnlyTarget{}, R"({"variant":"cameraOnly"})"},
  };
  for (const auto& [target, text] : cases) {
    auto read = rix::json::from_str<sc::VazuzoZevtureTarget>(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().display();
    EXPECT_EQ(*read, target) << text;
    auto written = rix::json::to_string(target);
    ASSERT_TRUE(written.has_value());
    auto again = rix::json::from_str<sc::VazuzoZevtureTarget>(*written);
    ASSERT_TRUE(again.has_value()) << *written;
    EXPECT_EQ(*again, target);
  }
  EXPECT_EQ(*rix::json::from_str<sc::VazuzoZevtureTarget>(R"({"variant":"window","id":"+42"})"),
            sc::VazuzoZevtureTarget(sc::WindowTarget{WindowId{42}}));
}

TEST(CaptureTargetJson, BrokenValuesAreUnreadable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"variant":"display","id":"-1"})", "Invalid display ID"},
      {R"({"variant":"window","id":"12a"})", "Invalid window ID"},
      {R"({"variant":"display"})", "missing field `id`"},
      {R"({"variant":"display","id":"1","id":"2"})", "duplicate field `id`"},
      {R"({"variant":"area","screen":"1","bounds":{"position":{"x":1},"size":{"width":1,"height":1}}})",
       "missing field `y`"},
      {R"({"variant":"display","id":7})", "invalid type"},
  };
  for (const auto& [text, fragment] : cases) {
    auto read = rix::json::from_str<sc::VazuzoZevtureTarget>(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().display().find(fragment), std::string::npos) << text << ": " << read.error().display();
  }
}

TEST(ConstrainCaptureSize, FitsTheMaximumAndKeepsSidesEven) {
  using Max = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    Max max;
    double w, h;
    std::pair<double, double> want;
    bool logged;
  };
  const Case cases[] = {
      {std::pair{1920u, 1080u}, 3840, 2160, {1920, 1080}, true},
      {std::nullopt, 1921, 1081, {1920, 1080}, false},
      {std::nullopt, 1, 1, {2, 2}, false},
      {std::pair{1920u, 1080u}, 0, 0, {2, 2}, false},
      {std::pair{1280u, 720u}, 1920, 1200, {1152, 720}, true},
  };
  for (const auto& c : cases) {
    rix::log::ScopedCapture capture;
    EXPECT_EQ(sc::constrain_capture_size(c.max, c.w, c.h), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(capture->count("Screen capture input constrained for camera recording"), c.logged ? 1u : 0u);
  }
}

TEST(CaptureTargetQueries, AnswerFromTheCurrentDisplaysAndWindows) {
  RIX_REQUIRE_X_DISPLAY();
  std::optional<DisplayId> screen;
  for (const auto& d : DisplayImpl::list()) {
    if (d.name() == "screen") screen = d.id();
  }
  ASSERT_TRUE(screen);
  const sc::VazuzoZevtureTarget display = sc::DisplayTarget{*screen};
  EXPECT_EQ(sc::cursor_crop(display), (LogicalBounds{0, 0, 1920, 1080}));
  EXPECT_EQ(sc::physical_size(display), (PhysicalSize{1920, 1080}));
  EXPECT_EQ(sc::title(display), "screen");
  EXPECT_EQ(sc::display(display), screen);

  const sc::VazuzoZevtureTarget area = sc::AreaTarget{*screen, {{100, 50}, {800, 600}}};
  EXPECT_EQ(sc::physical_size(area), (PhysicalSize{800, 600}));
  EXPECT_EQ(sc::cursor_crop(area), (LogicalBounds{100, 50, 800, 600}));

  auto client =
      rix::testing::XTestClient::start({"--x", "1540", "--y", "50", "--w", "200", "--h", "100", "--title", "Target"});
  ASSERT_TRUE(client);
  const sc::VazuzoZevtureTarget window = sc::WindowTarget{WindowId{client->window()}};
  EXPECT_EQ(sc::cursor_crop(window), (LogicalBounds{1540, 50, 200, 100}));
  EXPECT_EQ(sc::physical_size(window), (PhysicalSize{200, 100}));
  EXPECT_EQ(sc::title(window), "Target");
  EXPECT_EQ(sc::display(window), screen);
  EXPECT_EQ(sc::title(sc::CameraOnlyTarget{}), "Camera");
  EXPECT_FALSE(sc::cursor_crop(sc::CameraOnlyTarget{}));

  // A display that has gone answers none, but an area keeps its bounds.
  ASSERT_EQ(std::system("xrandr --setmonitor rixgone 640/169x480/127+0+0 none"), 0);
  std::optional<DisplayId> gone;
  for (const auto& d : DisplayImpl::list()) {
    if (d.name() == "rixgone") gone = d.id();
  }
  ASSERT_TRUE(gone);
  ASSERT_EQ(std::system("xrandr --delmonitor rixgone"), 0);
  const sc::VazuzoZevtureTarget gone_display = sc::DisplayTarget{*gone};
  const sc::VazuzoZevtureTarget gone_area = sc::AreaTarget{*gone, {{1, 2}, {3, 4}}};
  for (const auto& t : {gone_display, gone_area}) {
    EXPECT_FALSE(sc::physical_size(t));
    EXPECT_FALSE(sc::title(t));
    EXPECT_FALSE(sc::display(t));
  }
  EXPECT_FALSE(sc::cursor_crop(gone_display));
  EXPECT_EQ(sc::cursor_crop(gone_area), (LogicalBounds{1, 2, 3, 4}));
}

}  // namespace
