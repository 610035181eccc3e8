#pragma once
// The errors of the recording actors. Their display texts are what users and
// logs see, so they are fixed; each error offers its cause for error chains.

#include <string>
#include <variant>

#include "rix/base/error.h"
#include "rix/media_info/media_error.h"

namespace rix::recording {

// A request to a recording actor failed.
class ActorError {
 public:
  enum class Kind { ActorStopped, SendFailed };
  explicit ActorError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "Actor has stopped" / "Failed to send to actor".
  std::string display() const;
  Error to_error() const { return Error(display()); }
  friend bool operator==(const ActorError&, const ActorError&) = default;

 private:
  Kind kind_;
};

class RecordingError {
 public:
  struct Media {
    media_info::MediaError error;
  };
  struct Actor {
    ActorError error;
  };
  // A JSON read or write failed; the error's text follows "JSON/".
  struct Json {
    Error error;
  };
  // An input/output failure; the error's text follows "IO/".
  struct Io {
    Error error;
  };
  using Kind = std::variant<Media, Actor, Json, Io>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  RecordingError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  // "Media error: {}", "Actor error: {}", "JSON/{}", "IO/{}".
  std::string display() const;
  // The wrapped error, as a plain error (the media and actor errors have no
  // cause of their own beyond their text).
  Error cause() const;
  // This error as a plain error value: the display text alone, with the
  // wrapped error's kind and errno where it has them.
  Error to_error() const;

 private:
  Kind kind_;
};

}  // namespace rix::recording
