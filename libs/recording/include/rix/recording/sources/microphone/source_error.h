#pragma once
// Setting up the microphone source of a pipeline failed.

#include <optional>
#include <string>

#include "rix/base/error.h"
#include "rix/rt/actor.h"

namespace rix::recording {

class MicrophoneSourceError {
 public:
  // The microphone feed actor is not running.
  static MicrophoneSourceError actor_not_running() { return MicrophoneSourceError(std::nullopt); }
  // Adding the pipeline's sender to the feed failed with the actor's error.
  static MicrophoneSourceError add_sender_failed(rt::ActorError error) { return MicrophoneSourceError(error); }

  bool is_add_sender_failed() const noexcept { return send_error_.has_value(); }
  const std::optional<rt::ActorError>& send_error() const noexcept { return send_error_; }
  // "microphone actor not running" / "failed to add microphone sender: {}".
  std::string display() const;
  Error to_error() const;

 private:
  explicit MicrophoneSourceError(std::optional<rt::ActorError> e) : send_error_(e) {}
  std::optional<rt::ActorError> send_error_;
};

}  // namespace rix::recording
