#include "rix/test_support/temp_folder.h"
#include "rix/camera/camera.h"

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

}  // namespace
