#pragma once
// A child process started with piped standard input and standard error, held
// through a pidfd: waits and kills go to that process and never to a later
// one that reused its id. Every descriptor the child gets besides its three
// standard ones is closed in it; the parent's ends of the pipes are
// close-on-exec (other children never inherit them) and the input end is
// non-blocking, so that writes to a child that stopped reading can be
// bounded. The child starts with SIGPIPE at its default action and no signal
// blocked, whatever this process has set; this process ignores SIGPIPE from
// the first start on, so that writing to a child that has exited fails with
// EPIPE instead of ending the recording.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rix/base/error.h"
#include "rix/base/fd.h"

namespace rix::recording::output_pipeline::oop_muxer {

// How a child ended, as a wait status (waitpid's encoding).
struct ExitStatus {
  int raw = 0;

  static ExitStatus exited(int code) { return {(code & 0xff) << 8}; }
  static ExitStatus signalled(int signal, bool core_dumped = false) { return {signal | (core_dumped ? 0x80 : 0)}; }

  // The exit code (0 to 255) of a child that exited; none for a signal.
  std::optional<int> code() const;
  // The signal that ended the child; none when it exited.
  std::optional<int> signal() const;
  bool success() const { return code() == 0; }
  // "ExitStatus(unix_wait_status(N))".
  std::string debug() const;
};

class ChildProcess {
 public:
  // Takes a started, not yet reaped child and its pidfd.
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildProcess(ChildProcess&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), status_(std::exchange(o.status_, {})) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child neither reaped nor handed on is killed and reaped (within 5 s,
  // then by a detached reaper), so none is left as a zombie.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The status once a wait saw the exit.
  const std::optional<ExitStatus>& status() const { return status_; }

  // Never blocks: the status when the child has exited (reaping it), none
  // while it runs. The status is kept; later calls return it again.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `limit` for the exit; none when the child still runs then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::steady_clock::duration limit);
  // Sends SIGKILL (nothing when the child is already reaped).
  Status kill();
  // SIGKILL, then waits at most `limit`; the status, or none when it did
  // not go within the limit.
  std::optional<ExitStatus> kill_and_wait(std::chrono::steady_clock::duration limit);

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

struct SpawnedChild {
  ChildProcess process;
  UniqueFd stdin_fd;   // the parent's writing end of the child's standard input (non-blocking)
  UniqueFd stderr_fd;  // the parent's reading end of the child's standard error
};

// Starts `program` without arguments: standard input and standard error
// piped, standard output on /dev/null, the parent's environment with
// `env_overrides` set on top. Fails with "failed to spawn {program}: {os
// error}" when the program cannot be started.
Result<SpawnedChild> spawn_piped(const std::filesystem::path& program,
                                 const std::vector<std::pair<std::string, std::string>>& env_overrides);

// Ignores SIGPIPE in this process (once; later calls do nothing).
void ignore_sigpipe();

}  // namespace rix::recording::output_pipeline::oop_muxer
