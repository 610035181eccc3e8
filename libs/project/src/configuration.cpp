#include "rix/project/configuration.h"

#include "project_document.h"
#include "rix/project/configuration_json.h"

namespace rix::project {

AspectRatioShape aspect_ratio_shape(AspectRatio ratio) {
  switch (ratio) {
    case AspectRatio::Wide: return {16, 9};
    case AspectRatio::Vertical: return {9, 16};
    case AspectRatio::Square: return {1, 1};
    case AspectRatio::Classic: return {4, 3};
    case AspectRatio::Tall: return {3, 4};
  }
  return {16, 9};
}

Result<ProjectConfiguration> ProjectConfiguration::from_json(std::string_view text) {
  return json::from_str<ProjectConfiguration>(text);
}

Result<std::string> ProjectConfiguration::to_pretty_json() const { return json::to_string(*this); }

json::Read<ProjectConfiguration> read_project_document(std::string_view text, json::KeyListener* listener) {
  return json::read_document<ProjectConfiguration>(text, listener);
}

Result<std::string> project_file_text(const ProjectConfiguration& config) {
  return json::to_file_text(config, "the project");
}

}  // namespace rix::project
