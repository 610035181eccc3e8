#pragma once
// The capture format of a camera: the user's preference when the camera
// offers it (or the same size at the nearest rate), otherwise the best of a
// list of tiers that favours 30 fps, 720p and a 16:9 picture.

#include <optional>
#include <vector>

#include "rix/recording/feeds/camera/types.h"

namespace rix::recording::feeds::camera {

// Over the camera's listed formats; InvalidFormat when it cannot be found or
// lists none.
std::expected<CameraFormat, SetInputError> select_camera_format(
    const CameraInfo& camera, const std::optional<CameraFormatPreference>& preference);
// The same rules over a given list.
std::expected<CameraFormat, SetInputError> select_camera_format(
    const std::vector<CameraFormat>& formats, const std::optional<CameraFormatPreference>& preference);

}  // namespace rix::recording::feeds::camera
