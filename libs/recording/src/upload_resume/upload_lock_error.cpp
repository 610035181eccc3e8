#include "rix/recording/upload_resume/upload_lock_error.h"

namespace rix::recording::upload_resume {

std::string UploadLockError::display() const {
  if (const auto* io = as_io()) return io->error.display();
  return "Another upload owns this recording";
}

}  // namespace rix::recording::upload_resume
