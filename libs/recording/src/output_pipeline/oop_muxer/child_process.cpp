#include "rix/recording/output_pipeline/oop_muxer/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "rix/log/log.h"

extern char** environ;

namespace rix::recording::output_pipeline::oop_muxer {
namespace {

constexpr const char* kLogTarget = "rix_recording::output_pipeline::oop_muxer";
constexpr auto kDropReapLimit = std::chrono::seconds(5);

ExitStatus from_siginfo(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED: return ExitStatus::exited(info.si_status);
    case CLD_DUMPED: return ExitStatus::signalled(info.si_status, true);
    default: return ExitStatus::signalled(info.si_status);
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_error("pipe"));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The environment of the child: ours, with the overrides set on top.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || name == key;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

int poll_millis(std::chrono::steady_clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

}  // namespace

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::debug() const { return fmt::format("ExitStatus(unix_wait_status({}))", raw); }

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

ChildProcess::~ChildProcess() {
  if (pid_ < 0 || status_ || !pidfd_) return;
  if (kill_and_wait(kDropReapLimit)) return;
  // Still not gone after SIGKILL (stuck in the kernel): a detached thread
  // reaps it whenever it goes, so no zombie stays behind.
  rix::log::warn(kLogTarget, "Child did not exit after SIGKILL; reaping it in the background", {{"pid", pid_}});
  try {
    std::thread([fd = pidfd_.release()] {
      siginfo_t info{};
      while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0 && errno == EINTR) {
      }
      ::close(fd);
    }).detach();
  } catch (const std::system_error&) {
    rix::log::warn(kLogTarget, "Child reaper thread unavailable", {{"pid", pid_}});
  }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (!pidfd_) return std::unexpected(Error("child handle is gone", ErrorKind::InvalidInput));
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>();
    status_ = from_siginfo(info);
    return status_;
  }
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto st = try_wait();
    if (!st || *st) return st;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::optional<ExitStatus>();
    pollfd p{pidfd_.get(), POLLIN, 0};
    if (::poll(&p, 1, poll_millis(left)) < 0 && errno != EINTR) return std::unexpected(os_error(errno));
  }
}

Status ChildProcess::kill() {
  if (status_ || !pidfd_) return {};
  if (::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
    return std::unexpected(os_error(errno));
  return {};
}

std::optional<ExitStatus> ChildProcess::kill_and_wait(std::chrono::steady_clock::duration limit) {
  if (status_) return status_;
  if (auto killed = kill(); !killed)
    rix::log::warn(kLogTarget, "Could not kill child", {{"pid", pid_}, {"error", killed.error().display()}});
  auto st = wait_for(limit);
  if (!st) return std::nullopt;
  return *st;
}

Result<SpawnedChild> spawn_piped(const std::filesystem::path& program,
                                 const std::vector<std::pair<std::string, std::string>>& env_overrides) {
  ignore_sigpipe();
  auto spawn_failure = [&](int err) {
    return std::unexpected(Error::os(fmt::format("failed to spawn {}: {}", program.string(), std::strerror(err)), err));
  };
  auto in = make_pipe();
  if (!in) return spawn_failure(in.error().os_error());
  auto err = make_pipe();
  if (!err) return spawn_failure(err.error().os_error());
  // Only our end waits without limit otherwise: writes are bounded by polling.
  if (::fcntl(in->write.get(), F_SETFL, O_NONBLOCK) != 0) return spawn_failure(errno);
  // A deeper pipe keeps a short stall of the child from reaching the encoder
  // (best effort: the system may cap it).
  (void)::fcntl(in->write.get(), F_SETPIPE_SZ, 1 << 20);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  // Whatever this process left open without close-on-exec stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env = child_environment(env_overrides);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawn_failure(rc);

  // The child is ours and not reaped, so its id cannot be reused before this.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return spawn_failure(e);
  }
  return SpawnedChild{ChildProcess(pid, std::move(pidfd)), std::move(in->write), std::move(err->read)};
}

}  // namespace rix::recording::output_pipeline::oop_muxer
