#include "rix/recording/recording_error.h"

#include <fmt/format.h>

namespace rix::recording {

std::string ActorError::display() const {
  return kind_ == Kind::ActorStopped ? "Actor has stopped" : "Failed to send to actor";
}

std::string RecordingError::display() const {
  if (auto* e = as<Media>()) return fmt::format("Media error: {}", e->error.display());
  if (auto* e = as<Actor>()) return fmt::format("Actor error: {}", e->error.display());
  if (auto* e = as<Json>()) return fmt::format("JSON/{}", e->error.display());
  return fmt::format("IO/{}", std::get<Io>(kind_).error.display());
}

Error RecordingError::cause() const {
  if (auto* e = as<Media>()) return e->error.to_error();
  if (auto* e = as<Actor>()) return e->error.to_error();
  if (auto* e = as<Json>()) return e->error;
  return std::get<Io>(kind_).error;
}

Error RecordingError::to_error() const {
  const auto inner = cause();
  Error e(display(), inner.kind());
  if (inner.os_error() != 0) return Error::os(display(), inner.os_error());
  return e;
}

}  // namespace rix::recording
