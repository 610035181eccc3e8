#include "rix/recording/recovery/lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::recording::recovery {
namespace fs = std::filesystem;

RecoveryLock& RecoveryLock::operator=(RecoveryLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::move(o.fd_);
    owner_ = o.owner_;
  }
  return *this;
}

Result<RecoveryLock> RecoveryLock::acquire(const fs::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno_error(fmt::format("could not open {}", lock_file.string())));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(errno_error(fmt::format("could not lock {}", lock_file.string())));
  }
  RecoveryLock lock;
  lock.fd_ = std::move(fd);
  lock.owner_ = ::getpid();
  return lock;
}

void RecoveryLock::release() {
  if (!fd_) return;
  // flock belongs to the open file, which a forked child shares: unlocking
  // there would free the parent's lock.
  if (owner_ == ::getpid() && ::flock(fd_.get(), LOCK_UN) != 0)
    rix::log::warn(kLogTarget, "Failed to release recovery lock", {{"error", std::string(std::strerror(errno))}});
  fd_.reset();
}

Status retire_original_media(const RetirementJob& job) {
  std::error_code ec;
  fs::remove_all(job.originals_dir, ec);
  if (ec)
    return std::unexpected(
        Error::os(fmt::format("could not remove {}: {}", job.originals_dir.string(), ec.message()), ec.value()));
  const UniqueFd dir(::open(job.recording_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno_error(fmt::format("could not open {}", job.recording_dir.string())));
  if (::fsync(dir.get()) != 0)
    return std::unexpected(errno_error(fmt::format("could not sync {}", job.recording_dir.string())));
  rix::log::info(kLogTarget, "Retired original media after final preparing reader closed.",
                 {{"path", job.recording_dir.string()}});
  return {};
}

Status start_detached_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      rix::log::set_thread_name(name);
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(Error::os(e.code().message(), e.code().value()));
  }
}

void RecoveryLease::hand_over(const ThreadStarter& start) {
  if (lock_.fd() == -1) return;
  if (lock_.owner() != ::getpid()) return;
  if (retain_originals_) return;
  auto job = take_retirement();
  if (!job) return;
  // Both travel together; if the thread cannot start they are released here.
  auto cargo = std::make_shared<std::pair<RetirementJob, RecoveryLock>>(std::move(*job), std::move(lock_));
  auto started = start("studio-original-retirement", [cargo] {
    if (auto retired = retire_original_media(cargo->first); !retired)
      rix::log::warn(kLogTarget, "Original media backup retained",
                     {{"path", cargo->first.recording_dir.string()}, {"error", retired.error().display()}});
    cargo->second = RecoveryLock();  // the lock goes once the work is done
  });
  if (!started)
    rix::log::warn(kLogTarget, "Original media retirement worker unavailable; backup retained",
                   {{"error", started.error().display()}});
}

}  // namespace rix::recording::recovery
