#include "rix/recording/sources/microphone/source_error.h"

#include <fmt/format.h>

namespace rix::recording {

std::string MicrophoneSourceError::display() const {
  if (!send_error_) return "microphone actor not running";
  return fmt::format("failed to add microphone sender: {}", send_error_->display());
}

Error MicrophoneSourceError::to_error() const {
  if (!send_error_) return Error(display());
  return send_error_->to_error().context("failed to add microphone sender");
}

}  // namespace rix::recording
