#pragma once
// The in-process test camera: a device that delivers YUYV, NV12 or MJPEG
// pictures with the frame number drawn into them (32 blocks along the top,
// one bit each, most significant first), paced at the chosen frame interval.
// A registered test camera is listed and opened like any other camera; its
// control makes it vanish, stall or hang, so the feed's error paths can be
// tested without camera hardware.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/camera_avfoundation/device.h"

namespace rix::camera_avfoundation {

struct TestCameraSpec {
  std::string display_name = "Lumivo Test Camera";
  // Ends in eight characters of vendor and product id, like USB cameras.
  std::string unique_id = "rix-test-camera-1d6b0104";
  // Default: YUYV, NV12 and MJPEG at 640x480, 1280x720 and 1920x1080, 30 fps.
  std::vector<NativeFormat> formats;
};

std::vector<NativeFormat> default_test_camera_formats();

class TestCameraControl {
 public:
  // Unplugged: the camera leaves the list, cannot be opened, and a running
  // capture fails with "No such device".
  void set_present(bool present);
  bool present() const { return present_.load(); }
  // Delivers nothing while set (a camera that starts but sends no frames).
  void set_stalled(bool stalled) { stalled_.store(stalled); }
  // Delivers nothing when its format was set explicitly, only in the
  // device's default format (a camera that works only in its defaults).
  void set_stall_when_configured(bool stall) { stall_when_configured_.store(stall); }
  // Hangs: waits for the next buffer and stop block until released.
  void set_hung(bool hung);
  std::uint64_t frames_delivered() const { return delivered_.load(); }
  // How many devices are open now.
  int open_devices() const { return open_.load(); }

  // Used by the device.
  void wait_while_hung();
  bool stalled() const { return stalled_.load(); }
  bool stall_when_configured() const { return stall_when_configured_.load(); }
  void count_delivered() { delivered_.fetch_add(1); }
  void count_open(int d) { open_.fetch_add(d); }

 private:
  std::atomic<bool> present_{true};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stall_when_configured_{false};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<int> open_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hung_ = false;
};

struct TestCameraEntry {
  TestCameraSpec spec;
  std::shared_ptr<TestCameraControl> control;
};

// Adds a test camera to the process's camera list (the last with the same
// unique id replaces an earlier one); remove takes it away again.
std::shared_ptr<TestCameraControl> register_test_camera(TestCameraSpec spec);
void remove_test_camera(const std::string& unique_id);
// The registered test cameras that are present, in registration order. With
// RIX_TEST_CAMERA=1 in the environment one default camera is registered.
std::vector<TestCameraEntry> test_cameras();
Result<std::unique_ptr<Device>> open_test_camera(const std::string& unique_id);

// One picture of the test camera in one format: the bytes a device buffer
// would hold (for benchmarks and conversion tests).
Result<SampleBuffer> make_test_picture(std::uint32_t code, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t frame_number);
// The frame number drawn into a luma plane; none when it is not readable.
std::optional<std::uint32_t> read_frame_number(std::span<const std::uint8_t> luma, std::size_t stride,
                                               std::uint32_t width, std::uint32_t height);

}  // namespace rix::camera_avfoundation
