#include "rix/recording/screenshot.h"

#include <gtest/gtest.h>

#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "x_test_client.h"

namespace {

namespace sc = rix::recording::sources::screen_capture;
namespace shot = rix::recording::screenshot;
using rix::tarko_targets::DisplayId;
using rix::tarko_targets::DisplayImpl;
using rix::tarko_targets::WindowId;
using rix::testing::XTestClient;

DisplayId screen_id() {
  for (const auto& d : DisplayImpl::list()) {
    if (d.name() == "screen") return d.id();
  }
  return DisplayImpl::list().front().id();
}

shot::Image rgb(std::uint32_t w, std::uint32_t h) {
  shot::Image img{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i);
  return img;
}

TEST(FastCapture, AWindowFromADepth24VisualIsOpaque) {
  RIX_REQUIRE_X_DISPLAY();
  auto client =
      XTestClient::start({"--x", "10", "--y", "10", "--w", "64", "--h", "48", "--mode", "solid", "--color", "ff8000"});
  ASSERT_TRUE(client);
  const auto img = shot::try_fast_capture(sc::WindowTarget{WindowId{client->window()}});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 64u);
  EXPECT_EQ(img->height, 48u);
  ASSERT_EQ(img->channels, 4u);
  for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
    ASSERT_EQ(img->pixels[i], 0xff);
    ASSERT_EQ(img->pixels[i + 1], 0x80);
    ASSERT_EQ(img->pixels[i + 2], 0x00);
    ASSERT_EQ(img->pixels[i + 3], 255) << "padding byte taken for alpha";
  }
}

TEST(FastCapture, DisplaysAndAreasAreRgbOfTheirExactSize) {
  RIX_REQUIRE_X_DISPLAY();
  auto client = XTestClient::start(
      {"--x", "300", "--y", "200", "--w", "100", "--h", "80", "--mode", "solid", "--color", "0000ff"});
  ASSERT_TRUE(client);
  const auto whole = shot::try_fast_capture(sc::DisplayTarget{screen_id()});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->pixels.size(), 1920u * 1080 * 3);
  const auto area = shot::try_fast_capture(sc::AreaTarget{screen_id(), {{310, 210}, {50, 40}}});
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, 50u);
  EXPECT_EQ(area->height, 40u);
  EXPECT_EQ(area->channels, 3u);
  EXPECT_EQ(area->pixels[0], 0);
  EXPECT_EQ(area->pixels[2], 255);
  EXPECT_FALSE(shot::try_fast_capture(sc::DisplayTarget{DisplayId{1}}));
  EXPECT_FALSE(shot::try_fast_capture(sc::WindowTarget{WindowId{1}}));
  EXPECT_FALSE(shot::try_fast_capture(sc::CameraOnlyTarget{}));
}

TEST(ConvertFrame, GivesPackedRgbAndRefusesAFrameWithoutFormat) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_BGRA;
  f->width = 5;
  f->height = 3;
  ASSERT_EQ(av_frame_get_buffer(f, 32), 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      std::uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
      p[0] = 10;   // blue
      p[1] = 20;   // green
      p[2] = 200;  // red
      p[3] = 255;
    }
  }
  ASSERT_OK_AND_ASSIGN(auto img, shot::convert_ffmpeg_frame_to_image(f));
  EXPECT_EQ(img.pixels.size(), 5u * 3 * 3);
  EXPECT_EQ(img.pixels[0], 200);
  EXPECT_EQ(img.pixels[1], 20);
  EXPECT_EQ(img.pixels[2], 10);
  f->format = AV_PIX_FMT_NONE;
  EXPECT_THAT(shot::convert_ffmpeg_frame_to_image(f), IsErrorWithText("Failed to create scaler"));
  av_frame_free(&f);
}

TEST(CropArea, CropsInsideTheImageAndLeavesEmptyCropsAlone) {
  RIX_REQUIRE_X_DISPLAY();
  struct Case {
    sc::AreaBounds bounds;
    std::uint32_t w, h;
    std::uint8_t first;
  };
  const Case cases[] = {
      {{{2, 1}, {3, 2}}, 3, 2, static_cast<std::uint8_t>((1 * 10 + 2) * 3)},
      {{{-4, 0}, {3, 2}}, 3, 2, 0},   // negative x clamps to 0, width kept
      {{{50, 0}, {3, 2}}, 10, 8, 0},  // wholly right of the image: unchanged
      {{{8, 6}, {30, 30}}, 2, 2, static_cast<std::uint8_t>((6 * 10 + 8) * 3)},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto out, shot::crop_area_if_needed(rgb(10, 8), sc::AreaTarget{screen_id(), c.bounds}, false));
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.pixels[0], c.first);
  }
  ASSERT_OK_AND_ASSIGN(auto same,
                       shot::crop_area_if_needed(rgb(10, 8), sc::AreaTarget{screen_id(), {{2, 1}, {3, 2}}}, true));
  EXPECT_EQ(same.width, 10u);
  EXPECT_THAT(shot::crop_area_if_needed(rgb(10, 8), sc::AreaTarget{DisplayId{1}, {{2, 1}, {3, 2}}}, false),
              IsErrorWithText("Display not found"));
}

TEST(FinalizeScreenshot, RoundsWindowCornersOnly) {
  const sc::VazuzoZevtureTarget gone_window = sc::WindowTarget{WindowId{1}};  // radius 10
  const auto tiny = shot::finalize_screenshot(rgb(1, 1), gone_window);
  ASSERT_EQ(tiny.channels, 4u);
  EXPECT_EQ(tiny.pixels[3], 0);
  const auto big = shot::finalize_screenshot(rgb(40, 30), gone_window);
  EXPECT_EQ(big.pixels[3], 0);                          // the corner pixel
  EXPECT_EQ(big.pixels[(15u * 40 + 20) * 4 + 3], 255);  // the middle
  EXPECT_EQ(big.pixels[(0u * 40 + 20) * 4 + 3], 255);   // top edge, away from the corners
  EXPECT_EQ(big.pixels[(15u * 40 + 20) * 4], rgb(40, 30).pixels[(15u * 40 + 20) * 3]);
  const auto display = shot::finalize_screenshot(rgb(4, 4), sc::DisplayTarget{DisplayId{1}});
  EXPECT_EQ(display.channels, 3u);
  EXPECT_EQ(display.pixels, rgb(4, 4).pixels);
}

}  // namespace
