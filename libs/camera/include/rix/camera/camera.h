#pragma once
// The cameras connected to the machine, found as V4L2 video capture devices
// (/dev/video*), and the formats each one can deliver.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"

namespace rix::camera {

// A camera model: for USB cameras the vendor and product ids in hexadecimal.
struct ModelID {
  std::string vendor;
  std::string product;

  // The two parts joined by ":".
  std::string to_string() const { return vendor + ":" + product; }
  friend bool operator==(const ModelID&, const ModelID&) = default;
};

struct CameraFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float frame_rate = 0;
  std::optional<std::string> pixel_format;  // the V4L2 four-character code, such as "YUYV"
};

struct CameraInfo {
  std::string unique_id;     // the device node, such as "/dev/video0"
  std::string display_name;  // the driver's card name
  std::optional<ModelID> model_id;

  // Every (pixel format, frame size, frame interval) the device offers, in
  // the driver's order. Fails when the device cannot be opened or queried.
  Result<std::vector<CameraFormat>> formats() const;
};

// The video capture devices of /dev, in device-number order. Empty when there
// are none.
std::vector<CameraInfo> list_cameras();
// The same over the "video<N>" nodes of another device folder.
std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir);

}  // namespace rix::camera
