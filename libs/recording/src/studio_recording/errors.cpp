#include "rix/recording/studio_recording/errors.h"

#include <fmt/format.h>

namespace rix::recording {

std::string CreateSegmentPipelineError::display() const {
  if (as<NoDisplay>()) return "NoDisplay";
  if (as<NoBounds>()) return "NoBounds";
  if (auto* e = as<PipelineBuild>()) return fmt::format("PipelineBuild/{}", e->error.display());
  if (auto* e = as<PipelinePlay>()) return fmt::format("PipelinePlay/{}", e->error.display());
  if (auto* e = as<Actor>()) return fmt::format("Actor/{}", e->error.display());
  if (auto* e = as<Recording>()) return e->error.display();
  return std::get<Media>(kind_).error.display();
}

std::string StudioCaptureStoppedError::display() const {
  return fmt::format("Studio capture stopped with unusable media: {}", cause.display());
}

Error StudioCaptureStoppedError::to_error() const {
  return cause.context("Studio capture stopped with unusable media");
}

}  // namespace rix::recording
