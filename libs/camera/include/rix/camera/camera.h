#pragma once
// The cameras connected to the machine: V4L2 video capture devices
// (/dev/video*) and the in-process test cameras registered with the platform
// layer; the formats each one can deliver; finding a stored camera again by
// its model; and the frame duration that belongs to a wanted rate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/camera_avfoundation/device.h"
#include "rix/camera_avfoundation/v4l2.h"

namespace rix::camera {

using camera_avfoundation::fourcc_display;
using camera_avfoundation::Fraction;
using camera_avfoundation::NativeFormat;

// A camera model: for USB cameras the vendor and product ids in hexadecimal.
struct ModelID {
  std::string vid;
  std::string pid;

  // The two parts joined by ":".
  std::string to_string() const { return vid + ":" + pid; }
  // Splits at the first colon; fails with "camera model ID must contain a
  // colon" when there is none.
  static Result<ModelID> parse(std::string_view text);
  friend bool operator==(const ModelID&, const ModelID&) = default;
};

// The model of a unique id whose last eight bytes are the vendor and product
// ids: none for ids under 8 bytes, ids ending in "00000001", or ids whose
// bytes at n-8 or n-4 are UTF-8 continuation bytes.
std::optional<ModelID> model_id_from_unique_id(std::string_view unique_id);

struct CameraFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float frame_rate = 0;                     // the maximum rate of one interval
  std::optional<std::string> pixel_format;  // four characters, such as "YUYV"
  NativeFormat native;                      // the device format the entry belongs to
};

struct CameraInfo {
  std::string unique_id;     // the device node ("/dev/video0") or the test camera's id
  std::string display_name;  // the driver's card name
  std::optional<ModelID> model_id;

  // One entry per (pixel format, frame size, frame interval), in the
  // driver's order. Fails when the device cannot be opened or queried.
  Result<std::vector<CameraFormat>> formats() const;
};

// The video capture devices of /dev in device-number order, then the present
// test cameras. Empty when there are none.
std::vector<CameraInfo> list_cameras();
// The V4L2 capture devices among the "video<N>" nodes of a device folder,
// through the given system-call layer.
std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir);
std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir, camera_avfoundation::V4l2Io& io);

// The first listed camera that is the described one: by model when the
// listed camera has a model (the description must carry the same one), else
// by unique id (the description must have no model either).
std::optional<CameraInfo> find_device(const CameraInfo& wanted);
std::optional<CameraInfo> find_device(const CameraInfo& wanted, const std::vector<CameraInfo>& cameras);

// Opens a listed camera for capture.
Result<std::unique_ptr<camera_avfoundation::Device>> open_device(const CameraInfo& camera);

// The interval of the format whose rate (denominator / numerator) is closest
// to `rate`, when it is closer than 1 frame per second; the first of equal
// ones wins. Intervals with a zero part are skipped.
std::optional<Fraction> min_frame_duration_for_rate(const NativeFormat& format, float rate);

}  // namespace rix::camera
