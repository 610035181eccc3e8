#include "rix/recording/output_pipeline/core/errors.h"

#include <fmt/format.h>

namespace rix::recording {

namespace {
// The error's own message: what identifies it in a chain of causes.
constexpr std::string_view kOopAfterJoin = "out-of-process media finalization failed after the encoder joined";
}  // namespace

std::string OopMediaFailureAfterJoin::display() const { return fmt::format("{}: {}", kOopAfterJoin, source.display()); }

Error OopMediaFailureAfterJoin::to_error() const { return source.context(std::string(kOopAfterJoin)); }

bool has_oop_media_failure_after_join(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message() == kOopAfterJoin && e->cause() != nullptr) return true;
  }
  return false;
}

}  // namespace rix::recording
