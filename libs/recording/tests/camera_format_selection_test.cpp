// Camera format selection: the preference, its fallback to the same size at
// any rate, the tiers and their ordering.

#include "rix/recording/feeds/camera/format_selection.h"

#include <gtest/gtest.h>

namespace {

namespace fc = rix::recording::feeds::camera;
using fc::CameraFormat;
using fc::CameraFormatPreference;

CameraFormat f(std::uint32_t w, std::uint32_t h, float rate, std::uint32_t tag = 0) {
  CameraFormat out;
  out.width = w;
  out.height = h;
  out.frame_rate = rate;
  out.native.code = tag;
  return out;
}

struct Case {
  const char* name;
  std::vector<CameraFormat> formats;
  std::optional<CameraFormatPreference> preference;
  CameraFormat want;
};

TEST(SelectCameraFormat, Table) {
  const std::vector<Case> cases = {
      {"1080p60 wanted, camera has 1080p up to 30: same size, nearest rate",
       {f(1280, 720, 60), f(1920, 1080, 15), f(1920, 1080, 30)},
       CameraFormatPreference{1920, 1080, 60.0F},
       f(1920, 1080, 30)},
      {"a rate without a size: the most pixels within 0.5",
       {f(640, 480, 30), f(1920, 1080, 30), f(1280, 720, 30), f(3840, 2160, 15)},
       CameraFormatPreference{std::nullopt, std::nullopt, 30.0F},
       f(1920, 1080, 30)},
      {"29.97 matches 29.5 (0.47 away) but not 29.47 (0.5 away)",
       {f(640, 480, 29.47F, 1), f(640, 480, 29.5F, 2)},
       CameraFormatPreference{640, 480, 29.97F},
       f(640, 480, 29.5F, 2)},
      {"24.0 is not within 0.5 of 24.5: no candidate, so the tiers decide",
       {f(1280, 720, 24.0F), f(640, 480, 30.0F)},
       CameraFormatPreference{std::nullopt, std::nullopt, 24.5F},
       f(640, 480, 30.0F)},
      {"tier 1: 720p30 over 1080p30", {f(1920, 1080, 30), f(1280, 720, 30)}, std::nullopt, f(1280, 720, 30)},
      {"tier 2 holds only 1080p30", {f(3840, 2160, 30), f(1920, 1080, 30)}, std::nullopt, f(1920, 1080, 30)},
      {"aspect before pixels", {f(960, 720, 30), f(1024, 576, 30)}, std::nullopt, f(1024, 576, 30)},
      {"equal aspect distance: more pixels", {f(1440, 1080, 30), f(1600, 1200, 30)}, std::nullopt, f(1600, 1200, 30)},
      {"equal in every key: list order", {f(1280, 720, 30, 1), f(1280, 720, 30, 2)}, std::nullopt, f(1280, 720, 30, 1)},
      {"tier 7: only 4K at 15", {f(3840, 2160, 15)}, std::nullopt, f(3840, 2160, 15)},
  };
  for (const auto& c : cases) {
    auto got = fc::select_camera_format(c.formats, c.preference);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->width, c.want.width) << c.name;
    EXPECT_EQ(got->height, c.want.height) << c.name;
    EXPECT_FLOAT_EQ(got->frame_rate, c.want.frame_rate) << c.name;
    EXPECT_EQ(got->native.code, c.want.native.code) << c.name;
  }
}

TEST(SelectCameraFormat, NoFormatsOrNoCameraIsInvalidFormat) {
  auto none = fc::select_camera_format(std::vector<CameraFormat>{}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "InvalidFormat");
  auto missing = fc::select_camera_format(fc::CameraInfo{"/nonexistent/video7", "Gone", std::nullopt}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), fc::SetInputError::Kind::InvalidFormat);
}

}  // namespace
