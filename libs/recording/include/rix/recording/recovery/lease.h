#pragma once
// What a finished recording still holds while its original media may be
// needed (a preview reading it, say): the recording's recovery lock and the
// pending retirement of its "original-segments" backup. The last holder
// dropping the lease hands both to a background thread
// ("studio-original-retirement"), so the dropping thread never waits for
// file-system work, and the lock stays held until the originals are gone.
// Only the process that took the lock acts on it: a lease inherited across
// fork neither retires nor unlocks.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "rix/base/error.h"
#include "rix/base/fd.h"

namespace rix::recording::recovery {

inline constexpr const char* kLogTarget = "rix_recording::recovery";
inline constexpr const char* kOriginalSegmentsFolder = "original-segments";

// An exclusive lock (flock) on a recording, held through an open lock file
// and the id of the process that took it. Dropping it releases the lock in
// that process ("Failed to release recovery lock" when that fails); in any
// other process it only closes its copy of the descriptor.
class RecoveryLock {
 public:
  RecoveryLock() = default;
  RecoveryLock(RecoveryLock&& o) noexcept : fd_(std::move(o.fd_)), owner_(o.owner_) {}
  RecoveryLock& operator=(RecoveryLock&& o) noexcept;
  ~RecoveryLock() { release(); }

  // Opens (creating it 0600, never through a symbolic link) and locks
  // `lock_file` without waiting; Busy when another holder has it.
  static Result<RecoveryLock> acquire(const std::filesystem::path& lock_file);

  // The descriptor, -1 when no lock is held.
  int fd() const { return fd_.valid() ? fd_.get() : -1; }
  pid_t owner() const { return owner_; }

 private:
  void release();
  UniqueFd fd_;
  pid_t owner_ = -1;
};

// The retirement of a recording's original media: the backup folder to
// remove and the recording folder to force to storage afterwards.
struct RetirementJob {
  std::filesystem::path recording_dir;
  std::filesystem::path originals_dir;  // recording_dir / "original-segments"
  std::string recording_id;             // for the logs
};

// Removes the backup folder with everything in it, forces the recording
// folder to storage, and logs "Retired original media after final
// preparing reader closed." (field `path`).
Status retire_original_media(const RetirementJob& job);

// Starts `body` on a thread named `name`; fails when the thread cannot start.
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;
Status start_detached_thread(std::string name, std::function<void()> body);

class RecoveryLease {
 public:
  RecoveryLease(RecoveryLock lock, std::optional<RetirementJob> retirement, bool retain_originals = false)
      : lock_(std::move(lock)), retirement_(std::move(retirement)), retain_originals_(retain_originals) {}
  RecoveryLease(RecoveryLease&&) noexcept = default;
  RecoveryLease& operator=(RecoveryLease&&) = delete;
  RecoveryLease(const RecoveryLease&) = delete;
  RecoveryLease& operator=(const RecoveryLease&) = delete;
  // The hand-over, with the real thread.
  ~RecoveryLease() { hand_over(start_detached_thread); }

  void set_retain_originals(bool retain) { retain_originals_ = retain; }
  bool retain_originals() const { return retain_originals_; }
  const RecoveryLock& lock() const { return lock_; }
  // The job, taken at most once.
  std::optional<RetirementJob> take_retirement() { return std::exchange(retirement_, std::nullopt); }

  // The drop's hand-over through `start` (tests give one that fails). After
  // it the lease holds neither lock nor job when a thread took them.
  void hand_over(const ThreadStarter& start);

 private:
  RecoveryLock lock_;
  std::optional<RetirementJob> retirement_;
  bool retain_originals_ = false;
};

}  // namespace rix::recording::recovery
