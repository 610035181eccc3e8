#include "rix/project/camera.h"

#include <array>
#include <string_view>

namespace rix::project {
namespace {

// The member under a key; a repeated key counts with its last value.
const json::Content* member(const json::Content& object, std::string_view key) {
  for (auto it = object.map.rbegin(); it != object.map.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

constexpr std::array<std::string_view, 3> kLegacyCameraKeys = {"zoom_size", "advanced_shadow", "rounding_type"};

}  // namespace

bool camera_config_needs_migration(const json::Content& project) {
  if (project.kind != json::Content::Kind::Map) return false;
  const json::Content* camera = member(project, "camera");
  if (camera == nullptr || camera->kind != json::Content::Kind::Map) return false;
  for (auto key : kLegacyCameraKeys) {
    if (member(*camera, key) != nullptr) return true;
  }
  return false;
}

}  // namespace rix::project
