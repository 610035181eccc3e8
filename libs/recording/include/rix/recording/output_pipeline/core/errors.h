#pragma once
// The error a pipeline ended with, shared by every waiter of its done future,
// and the out-of-process muxer's media failure found after its encoder thread
// joined (which the stop looks for in an error's chain of causes).

#include <memory>
#include <string>

#include "rix/base/error.h"

namespace rix::recording {

// The error with which a pipeline's tasks (or its muxer's finish) ended. Its
// display text is the shared error's, unchanged; so is its cause.
class PipelineDoneError {
 public:
  explicit PipelineDoneError(std::shared_ptr<const Error> error) : error_(std::move(error)) {}
  explicit PipelineDoneError(Error error) : error_(std::make_shared<const Error>(std::move(error))) {}

  const std::shared_ptr<const Error>& shared() const noexcept { return error_; }
  std::string display() const { return error_->display(); }
  const Error* cause() const noexcept { return error_->cause(); }
  // The shared error itself, as a plain error value (copies share its chain).
  Error to_error() const { return *error_; }

 private:
  std::shared_ptr<const Error> error_;
};

// The failure of the out-of-process muxer's media, found after its encoder
// thread had joined.
struct OopMediaFailureAfterJoin {
  Error source;
  // "out-of-process media finalization failed after the encoder joined: {}".
  std::string display() const;
  // The fixed text as the error's own message with `source` as its cause, so
  // that wrappers keep it findable in the chain.
  Error to_error() const;
};

// Whether the error or one of its causes is an OopMediaFailureAfterJoin.
bool has_oop_media_failure_after_join(const Error& error);

}  // namespace rix::recording
