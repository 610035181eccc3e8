#pragma once
// The errors of a studio recording's segment set-up and of a capture that
// ended with media that cannot be used.

#include <string>
#include <variant>

#include "rix/base/error.h"
#include "rix/media_info/media_error.h"
#include "rix/recording/recording_error.h"

namespace rix::recording {

class CreateSegmentPipelineError {
 public:
  struct NoDisplay {};
  struct NoBounds {};
  struct PipelineBuild {
    media_info::MediaError error;
  };
  struct PipelinePlay {
    media_info::MediaError error;
  };
  struct Actor {
    ActorError error;
  };
  struct Recording {
    RecordingError error;
  };
  struct Media {
    media_info::MediaError error;
  };
  using Kind = std::variant<NoDisplay, NoBounds, PipelineBuild, PipelinePlay, Actor, Recording, Media>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  CreateSegmentPipelineError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  // "NoDisplay", "NoBounds", "PipelineBuild/{}", "PipelinePlay/{}",
  // "Actor/{}"; the recording and media variants show the inner text alone.
  std::string display() const;
  Error to_error() const { return Error(display()); }

 private:
  Kind kind_;
};

// A studio capture ended with media that cannot be used.
struct StudioCaptureStoppedError {
  Error cause;
  // "Studio capture stopped with unusable media: {}".
  std::string display() const;
  // The fixed text as this error's own message, with the cause chained.
  Error to_error() const;
};

}  // namespace rix::recording
