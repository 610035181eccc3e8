#include "rix/camera/camera.h"

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

using TempDir = rix::testing::TempFolder;

TEST(ListCameras, NodesThatAreNotCaptureDevicesAreLeftOut) {
  TempDir dir;
  std::ofstream(dir.path() / "video0") << "not a device";
  fs::create_directory(dir.path() / "video1");
  std::ofstream(dir.path() / "videox") << "";
  EXPECT_TRUE(rix::camera::list_cameras(dir.path()).empty());
  EXPECT_TRUE(rix::camera::list_cameras(dir.path() / "missing").empty());
}

// The machine's own list: every entry is a capture device that can be asked
// for its formats (there may be none at all).
TEST(ListCameras, EveryListedCameraIsACaptureNode) {
  for (const auto& camera : rix::camera::list_cameras()) {
    EXPECT_TRUE(camera.unique_id.starts_with("/dev/video")) << camera.unique_id;
    EXPECT_TRUE(camera.formats().has_value()) << camera.unique_id;
  }
}

TEST(CameraInfo, FormatsOfAMissingDeviceFail) {
  const rix::camera::CameraInfo gone{"/nonexistent/video9", "Gone", rix::camera::ModelID{"046d", "0825"}};
  EXPECT_FALSE(gone.formats().has_value());
  EXPECT_EQ(gone.model_id->to_string(), "046d:0825");
}

using rix::camera::CameraInfo;
using rix::camera::Fraction;
using rix::camera::ModelID;
using rix::camera::NativeFormat;

TEST(ModelID, FromUniqueIds) {
  struct Case {
    std::string id;
    std::optional<ModelID> model;
  };
  const std::vector<Case> cases = {
      {"0x14200000046d085e", ModelID{"046d", "085e"}},
      {"abcd00000001", std::nullopt},
      {"1234567", std::nullopt},
      {"12345678", ModelID{"1234", "5678"}},
      // A continuation byte at n-8 or n-4 (the tail of a multi-byte character).
      {"\xc3\xa9"
       "1234567",
       std::nullopt},
      {"abc\xc3\xa9"
       "567",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rix::camera::model_id_from_unique_id(c.id), c.model) << c.id;
}

TEST(ModelID, ParsesAtTheFirstColon) {
  ASSERT_OK_AND_ASSIGN(auto m, ModelID::parse("abc:def:ghi"));
  EXPECT_EQ(m.vid, "abc");
  EXPECT_EQ(m.pid, "def:ghi");
  ASSERT_OK_AND_ASSIGN(auto tail, ModelID::parse("abc:"));
  EXPECT_EQ(tail.pid, "");
  EXPECT_THAT(ModelID::parse("abcdef"), IsErrorWithText("camera model ID must contain a colon"));
}

TEST(FindDevice, MatchesByModelThenByUniqueId) {
  const std::vector<CameraInfo> listed = {
      {"/dev/video0", "First", ModelID{"046d", "085e"}},
      {"/dev/video2", "Second of the same model", ModelID{"046d", "085e"}},
      {"/dev/video4", "No model", std::nullopt},
  };
  // Two identical cameras resolve to the first one listed.
  EXPECT_EQ(rix::camera::find_device(listed[1], listed)->unique_id, "/dev/video0");
  // Found on another port by its model.
  EXPECT_EQ(rix::camera::find_device({"/dev/video9", "Moved", ModelID{"046d", "085e"}}, listed)->unique_id,
            "/dev/video0");
  EXPECT_EQ(rix::camera::find_device({"/dev/video4", "No model", std::nullopt}, listed)->unique_id, "/dev/video4");
  // A description with a model never matches a camera without one.
  EXPECT_FALSE(rix::camera::find_device({"/dev/video4", "x", ModelID{"1111", "2222"}}, listed));
  // A description without a model never matches a camera with one.
  EXPECT_FALSE(rix::camera::find_device({"/dev/video0", "x", std::nullopt}, listed));
}

TEST(MinFrameDuration, ClosestIntervalWithinOneFramePerSecond) {
  const NativeFormat f30_60{0, 640, 480, {{1, 30}, {1, 60}}};
  EXPECT_EQ(rix::camera::min_frame_duration_for_rate(f30_60, 29.97F), (Fraction{1, 30}));
  EXPECT_EQ(rix::camera::min_frame_duration_for_rate(f30_60, 24.0F), std::nullopt);
  const NativeFormat f25_35{0, 640, 480, {{1, 25}, {1, 35}}};
  EXPECT_EQ(rix::camera::min_frame_duration_for_rate(f25_35, 30.0F), std::nullopt);
  const NativeFormat with_zero{0, 640, 480, {{0, 30}, {1001, 30000}}};
  EXPECT_EQ(rix::camera::min_frame_duration_for_rate(with_zero, 30.0F), (Fraction{1001, 30000}));
}

TEST(FourccDisplay, PrintsFourCharacters) {
  EXPECT_EQ(rix::camera::fourcc_display(0x34323076), "420v");
  EXPECT_EQ(rix::camera::fourcc_display(0), "....");
}

TEST(TestCamera, IsListedWithItsFormatsAndLeavesWhenUnplugged) {
  rix::camera_avfoundation::TestCameraSpec spec;
  spec.unique_id = "rix-test-camera-listing-1d6b0199";
  auto control = rix::camera_avfoundation::register_test_camera(spec);
  auto listed = rix::camera::list_cameras();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& c) { return c.unique_id == spec.unique_id; });
  ASSERT_NE(it, listed.end());
  EXPECT_EQ(it->model_id, (ModelID{"1d6b", "0199"}));
  ASSERT_OK_AND_ASSIGN(auto formats, it->formats());
  ASSERT_EQ(formats.size(), 9u);
  EXPECT_EQ(formats[0].pixel_format, "YUYV");
  EXPECT_EQ(formats[0].width, 640u);
  EXPECT_FLOAT_EQ(formats[0].frame_rate, 30.0F);
  EXPECT_EQ(formats[8].pixel_format, "MJPG");

  control->set_present(false);
  EXPECT_FALSE(rix::camera::find_device(*it));
  EXPECT_FALSE(it->formats().has_value());
  rix::camera_avfoundation::remove_test_camera(spec.unique_id);
}

}  // namespace
