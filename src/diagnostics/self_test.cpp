#include "diagnostics/self_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "rix/base/fd.h"
#include "rix/base/mutex.h"
#include "rix/log/log.h"

extern char** environ;

namespace rix::rora::diagnostics {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "rix_rora::diagnostics";
constexpr std::string_view kCancelled = "The diagnostic was cancelled.";

// What a run keeps of the child's output. Standard error only feeds the
// failure text, and its end says the most: its last 1 MiB is kept. A progress
// line holds one event, the report included (a few KiB to tens of KiB): a
// line over 1 MiB is no event of ours and is skipped whole.
constexpr std::size_t kStderrKept = std::size_t{1} << 20;
constexpr std::size_t kLineLimit = std::size_t{1} << 20;

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

using Fd = rix::UniqueFd;

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error(std::strerror(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Reads `fd` to its end, handing each chunk to `take`; returns early once
// `stop` becomes readable (the run was cancelled), even when whoever holds
// the pipe's other end never closes it.
template <typename F>
void read_until_end(int fd, int stop, F&& take) {
  char buf[8192];
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// The last kStderrKept bytes of a stream; once something was dropped, the
// text starts after the first line end of what is kept, when it has one.
class OutputTail {
 public:
  void append(std::string_view chunk) {
    text_.append(chunk);
    // Trimmed in large steps, so each byte is moved a bounded number of times.
    if (text_.size() >= 2 * kStderrKept) drop_to_limit();
  }
  std::string take() && {
    if (text_.size() > kStderrKept) drop_to_limit();
    if (dropped_) {
      if (const std::size_t nl = text_.find('\n'); nl != std::string::npos) text_.erase(0, nl + 1);
    }
    return std::move(text_);
  }

 private:
  void drop_to_limit() {
    text_.erase(0, text_.size() - kStderrKept);
    dropped_ = true;
  }
  std::string text_;
  bool dropped_ = false;
};

// Splits a stream into lines, skipping every line longer than kLineLimit.
class LineSplitter {
 public:
  template <typename F>
  void feed(std::string_view chunk, F&& on_line) {
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      const std::string_view piece = chunk.substr(0, nl);
      if (!skipping_ && pending_.empty() && piece.size() <= kLineLimit) {
        on_line(piece);
      } else if (!skipping_ && pending_.size() + piece.size() <= kLineLimit) {
        pending_.append(piece);
        on_line(std::string_view(pending_));
      }
      pending_.clear();
      skipping_ = false;
    }
    if (skipping_) return;
    if (pending_.size() + chunk.size() > kLineLimit) {
      log::warn(kTarget, "Skipped an overlong line of the self-test's output", {{"limit_bytes", kLineLimit}});
      pending_.clear();
      pending_.shrink_to_fit();
      skipping_ = true;
      return;
    }
    pending_.append(chunk);
  }
  template <typename F>
  void finish(F&& on_line) {
    if (!skipping_ && !pending_.empty()) on_line(std::string_view(pending_));
  }

 private:
  std::string pending_;
  bool skipping_ = false;
};

// The child's process handle, shared with the watchdog. The child leads its
// own process group, so a kill also reaches what it started (a shell's
// children would otherwise keep the output pipes open).
struct ChildHandle {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
};

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return fmt::format("signal {} ({})", sig, name != nullptr ? name : "unknown");
  }
  return fmt::format("status {}", status);
}

struct Events {
  std::optional<std::string> last_error;
  std::optional<nlohmann::ordered_json> report;
};

void handle_line(std::string_view line, Events& events, const ProgressReceiver& progress) {
  nlohmann::ordered_json event;
  try {
    event = nlohmann::ordered_json::parse(line);
  } catch (const nlohmann::json::exception&) {
    return;  // not JSON
  }
  if (!event.is_object()) return;
  const auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "stage") {
    const auto stage = event.find("stage");
    if (stage == event.end() || !stage->is_string()) return;
    std::optional<std::string> mode;
    if (const auto m = event.find("mode"); m != event.end() && m->is_string()) mode = m->get<std::string>();
    if (progress) progress(stage->get<std::string>(), mode);
  } else if (kind == "error") {
    const auto error = event.find("error");
    if (error == event.end() || !error->is_string()) return;
    events.last_error = error->get<std::string>();
  } else if (kind == "report") {
    const auto report = event.find("report");
    if (report == event.end()) return;
    events.report = std::move(*report);
  }
}

}  // namespace

std::string_view mode_name(SelfTestMode mode) {
  switch (mode) {
    case SelfTestMode::Studio: return "studio";
    case SelfTestMode::Instant: return "instant";
    case SelfTestMode::Both: return "both";
  }
  return "both";
}

std::string stage_message(std::string_view stage, std::optional<std::string_view> mode) {
  std::string_view m;
  if (mode == "studio")
    m = " studio";
  else if (mode == "instant")
    m = " instant";
  if (stage == "starting") return "Starting the diagnostic...";
  if (stage == "collecting") return fmt::format("Preparing the{} test...", m);
  if (stage == "recording") return fmt::format("Recording the{} test...", m);
  if (stage == "pattern-run") return fmt::format("Playing the test pattern{}...", m);
  if (stage == "remuxing") return fmt::format("Finalizing the{} recording...", m);
  if (stage == "analyzing") return fmt::format("Analyzing the{} recording...", m);
  if (stage == "exporting") return fmt::format("Exporting the{} recording...", m);
  if (stage == "done") return "Wrapping up the sync test...";
  if (stage == "cancelling") return "Cancelling...";
  if (stage == "collecting-report") return "Collecting system information...";
  return fmt::format("{}...", stage);
}

fs::path helper_folder_from_program() { return RIX_HELPERS_FROM_PROGRAM; }

std::optional<fs::path> find_self_test_executable(const std::optional<fs::path>& running) {
  if (const char* over = std::getenv("RIX_RORA_SELFTEST_BIN"); over != nullptr && over[0] != '\0') {
    fs::path path(over);
    if (is_regular(path)) return path;
    return std::nullopt;
  }
  std::vector<fs::path> folders;
  if (running && running->has_parent_path()) {
    const fs::path dir = running->parent_path();
    folders = {dir, dir / helper_folder_from_program()};
  }
  for (const auto& folder : folders)
    for (const auto name : kSelfTestNames)
      if (fs::path candidate = folder / name; is_regular(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_self_test_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return find_self_test_executable(ec ? std::nullopt : std::optional<fs::path>(self));
}

Result<nlohmann::ordered_json> run_self_test(const fs::path& executable, const SelfTestOptions& options,
                                             const std::atomic<bool>& cancel, const ProgressReceiver& progress,
                                             SelfTestLimits limits) {
  if (cancel.load()) return fail(std::string(kCancelled));

  std::vector<std::string> args = {executable.string(),
                                   "selftest",
                                   "av-sync",
                                   "--progress-json",
                                   "--discard-recordings",
                                   "--mode",
                                   std::string(mode_name(options.mode)),
                                   "--duration",
                                   std::to_string(options.duration)};
  if (options.mic) args.emplace_back("--mic");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start_failure = [&](const std::string& why) {
    return failf("Failed to start {}: {}", executable.string(), why);
  };
  auto out = make_pipe();
  if (!out) return start_failure(out.error().message());
  auto err = make_pipe();
  if (!err) return start_failure(err.error().message());
  // Readable once the run is cancelled: the readers wait on it beside their
  // pipes.
  const Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return start_failure(std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return start_failure(std::strerror(rc));
  out->write.reset();
  err->write.reset();
  log::info(kTarget, "Started the self-test", {{"pid", pid}, {"path", executable.string()}});

  Mutex<ChildHandle> child(ChildHandle{pid, false, 0});
  std::atomic<bool> finished{false};

  OutputTail stderr_tail;
  std::thread stderr_reader([fd = err->read.get(), stop = stop.get(), &stderr_tail] {
    log::set_thread_name("selftest-stderr");
    read_until_end(fd, stop, [&](std::string_view chunk) { stderr_tail.append(chunk); });
  });
  // Kills the child's whole process group on cancel, and stops the readers:
  // something the child started may hold its pipes past the kill.
  std::thread watchdog([&] {
    log::set_thread_name("selftest-watchdog");
    while (!finished.load()) {
      if (cancel.load()) {
        {
          auto handle = child.lock();
          if (!handle->reaped) ::kill(-handle->pid, SIGKILL);
          log::info(kTarget, "Cancelled the self-test", {{"pid", handle->pid}});
        }
        const std::uint64_t one = 1;
        if (::write(stop.get(), &one, sizeof one) != sizeof one) {
          log::warn(kTarget, "Could not stop the self-test's output readers", {{"error", std::strerror(errno)}});
        }
        return;
      }
      std::this_thread::sleep_for(limits.watchdog_interval);
    }
  });

  Events events;
  {
    const auto handle = [&](std::string_view line) { handle_line(line, events, progress); };
    LineSplitter lines;
    read_until_end(out->read.get(), stop.get(), [&](std::string_view chunk) { lines.feed(chunk, handle); });
    lines.finish(handle);
  }

  // Wait without reaping: the child's pid, which is also the id of its
  // process group, stays reserved, so the watchdog can still kill the child
  // and anything it left behind until standard error is read to its end.
  std::optional<std::string> wait_error;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      wait_error = std::strerror(errno);
      break;
    }
  }
  stderr_reader.join();
  finished.store(true);
  watchdog.join();
  const std::string stderr_text = std::move(stderr_tail).take();

  std::optional<int> status;
  {
    auto handle = child.lock();
    if (handle.poisoned()) {
      wait_error = "The self-test process handle was poisoned";
    } else {
      int st = 0;
      pid_t r;
      while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid) {
        handle->reaped = true;
        handle->status = st;
        status = st;
      } else if (!wait_error) {
        wait_error = std::strerror(errno);
      }
    }
  }

  if (cancel.load()) return fail(std::string(kCancelled));
  if (events.report) return std::move(*events.report);

  std::vector<std::string> parts;
  if (status)
    parts.push_back(fmt::format("The self-test exited with {}", exit_status_text(*status)));
  else
    parts.push_back(fmt::format("The self-test could not be waited on: {}", wait_error.value_or("unknown error")));
  if (events.last_error && !events.last_error->empty()) parts.push_back(*events.last_error);
  if (const auto trimmed = trim(stderr_text); !trimmed.empty()) parts.emplace_back(trimmed);
  return fail(fmt::format("{}", fmt::join(parts, "\n")));
}

}  // namespace rix::rora::diagnostics
