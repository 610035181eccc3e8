#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"

#include <deque>
#include <thread>

#include <fmt/format.h>

#include "pipe_sink.h"
#include "rix/base/env.h"
#include "rix/base/utf8.h"
#include "rix/log/log.h"
#include "rix/muxer_protocol/muxer.h"
#include "rix/muxer_protocol/writer.h"
#include "rix/rt/thread.h"
#include "stderr_reader.h"

namespace rix::recording::output_pipeline::oop_muxer {
namespace fs = std::filesystem;
namespace mp = muxer_protocol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReapLimit = std::chrono::seconds(5);
// The reader ends when the child's end of the pipe closes, which is at its
// exit unless something it started holds the pipe open.
constexpr auto kReaderJoinLimit = std::chrono::seconds(2);

struct Input {
  Input(UniqueFd fd, Clock::duration limit) : pipe(std::move(fd), limit), buffered(pipe, kInputBufferBytes) {}
  detail::BoundedPipeSink pipe;
  mp::BufferedSink buffered;
};

Error protocol_error(std::string_view what, const mp::ProtocolError& e) {
  const auto* io = e.as<mp::ProtocolError::Io>();
  Error cause = io != nullptr && io->errnum != 0 ? Error::os(e.display(), io->errnum) : Error(e.display());
  return Error(std::string(what), std::move(cause));
}

std::string optional_code(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(lines[i]);
  }
  out += "]";
  return out;
}

std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t n) {
  const std::size_t from = lines.size() > n ? lines.size() - n : 0;
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
}

struct MuxerSubprocess::State {
  fs::path bin_path;
  MuxerSubprocessConfig config;
  std::unique_ptr<Input> input;
  std::optional<ChildProcess> child;
  Clock::time_point spawned_at{};
  std::shared_ptr<detail::StderrTail> stderr_tail = std::make_shared<detail::StderrTail>();
  std::shared_ptr<std::atomic<std::uint64_t>> packets_written = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> exit_reported = std::make_shared<std::atomic<bool>>(false);
  std::optional<rt::Thread<std::vector<std::string>>> stderr_reader;
  std::optional<HealthSender> health_tx;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { drop(); }

  std::vector<std::string> tail() const {
    auto guard = stderr_tail->lock();
    return {guard->begin(), guard->end()};
  }

  // The client going away without finish: a child that may still run is
  // killed and reaped; the reader is left to end at the end of its pipe.
  void drop() {
    std::optional<ChildProcess> taken = std::exchange(child, std::nullopt);
    if (taken && !taken->status()) {
      auto st = taken->try_wait();
      if (!st) {
        rix::log::warn(kLogTarget, "rix-muxer subprocess status is unknown during drop; killing",
                       {{"error", st.error().display()}});
        taken->kill_and_wait(kReapLimit);
      } else if (!*st) {
        rix::log::warn(kLogTarget, "rix-muxer subprocess being dropped while still running; killing");
        taken->kill_and_wait(kReapLimit);
      }
    }
    // (A child still not gone is reaped in the background by its handle.)
    taken.reset();
    if (input) {
      (void)input->buffered.flush();
      input.reset();
    }
    stderr_reader.reset();  // detached: it ends at the end of its pipe
  }
};

MuxerSubprocess::MuxerSubprocess(std::unique_ptr<State> state) : s_(std::move(state)) {}
MuxerSubprocess::MuxerSubprocess(MuxerSubprocess&&) noexcept = default;
MuxerSubprocess& MuxerSubprocess::operator=(MuxerSubprocess&&) noexcept = default;
MuxerSubprocess::~MuxerSubprocess() = default;

mp::ByteSink* MuxerSubprocess::input() { return s_->input ? &s_->input->buffered : nullptr; }
ChildProcess* MuxerSubprocess::child() { return s_->child ? &*s_->child : nullptr; }
std::atomic<std::uint64_t>& MuxerSubprocess::packets_written() { return *s_->packets_written; }
Clock::time_point MuxerSubprocess::spawned_at() const { return s_->spawned_at; }
const MuxerSubprocessConfig& MuxerSubprocess::config() const { return s_->config; }
const fs::path& MuxerSubprocess::bin_path() const { return s_->bin_path; }
std::vector<std::string> MuxerSubprocess::stderr_tail_snapshot() const { return s_->tail(); }

Result<MuxerSubprocess, MuxerSubprocessError> MuxerSubprocess::spawn(fs::path bin_path, MuxerSubprocessConfig config,
                                                                     std::optional<HealthSender> health_tx) {
  const std::string output_dir = config.output_dir.string();
  // The wire carries the folder as text; a lossy copy would name another
  // folder.
  if (!utf8::is_valid(output_dir))
    return std::unexpected(MuxerSubprocessError::Write{Error(
        "start",
        Error(fmt::format("output folder is not valid UTF-8: {}", utf8::lossy(output_dir)), ErrorKind::InvalidInput))});

  std::string log_filter = "info";
  if (auto own = env::get(mp::kMuxerLogEnv); own && utf8::is_valid(*own)) log_filter = std::move(*own);
  auto spawned = spawn_piped(bin_path, {{mp::kMuxerLogEnv, log_filter}});
  if (!spawned) return std::unexpected(MuxerSubprocessError::Spawn{std::move(spawned).error()});

  auto state = std::make_unique<State>();
  state->child.emplace(std::move(spawned->process));
  auto reader = rt::Thread<std::vector<std::string>>::spawn(
      "rix-muxer-stderr", [fd = std::make_shared<UniqueFd>(std::move(spawned->stderr_fd)), tail = state->stderr_tail] {
        return detail::read_stderr(std::move(*fd), tail);
      });
  if (!reader) {
    state->child->kill_and_wait(kReapLimit);
    state->child.reset();
    return std::unexpected(
        MuxerSubprocessError::spawn(fmt::format("failed to spawn rix-muxer-stderr thread: {}", reader.error())));
  }
  state->stderr_reader.emplace(std::move(*reader));
  state->input = std::make_unique<Input>(std::move(spawned->stdin_fd), config.limits.write_timeout);
  state->spawned_at = Clock::now();
  state->bin_path = std::move(bin_path);
  state->config = config;
  state->health_tx = std::move(health_tx);
  MuxerSubprocess client(std::move(state));
  // From here every failure drops `client`, which kills and reaps the child.

  auto send = [&](std::string_view what, const mp::MuxerMessage& message) -> Result<void, MuxerSubprocessError> {
    mp::ByteSink* in = client.input();
    if (in == nullptr) return std::unexpected(MuxerSubprocessError::write("stdin closed"));
    if (auto sent = mp::write_message(*in, message); !sent)
      return std::unexpected(MuxerSubprocessError::Write{protocol_error(what, sent.error())});
    return {};
  };
  if (config.video) RIX_TRY(send("init_video", *config.video));
  if (config.audio) RIX_TRY(send("init_audio", *config.audio));
  RIX_TRY(send("start", mp::OutputLayout{output_dir, config.init_segment_name, config.segment_pattern}));
  if (auto flushed = client.input()->flush(); !flushed)
    return std::unexpected(MuxerSubprocessError::Write{protocol_error("flush after start", flushed.error())});

  std::this_thread::sleep_for(config.limits.init_grace);
  auto exited = client.s_->child->try_wait();
  if (exited && *exited) {
    // Its standard error is complete once the reader has seen the end.
    if (auto& r = client.s_->stderr_reader; r) {
      if (auto joined = r->join_for(kReaderJoinLimit)) r.reset();
    }
    const ExitStatus st = **exited;
    const std::string code = st.code() ? std::to_string(*st.code()) : std::string("signal");
    return std::unexpected(MuxerSubprocessError::ExitDuringInit{
        fmt::format("exit_code={} stderr={}", code, quoted_list(last_lines(client.s_->tail(), 3)))});
  }
  rix::log::info(kLogTarget, "rix-muxer subprocess spawned",
                 {{"bin_path", client.s_->bin_path.string()}, {"output_dir", output_dir}});
  return client;
}

Result<MuxerFinishReport, MuxerSubprocessFinishError> MuxerSubprocess::finish() && {
  State& s = *s_;
  if (auto input = std::move(s.input)) {
    (void)mp::write_message(input->buffered, mp::Finish{});
    (void)input->buffered.flush();
    input->pipe.close();
  }
  const std::uint64_t packets = s.packets_written->load();
  if (!s.child)
    return std::unexpected(MuxerSubprocessFinishError::unconfirmed("rix-muxer child missing during finish"));

  auto waited = s.child->wait_for(s.config.limits.finish_timeout);
  if (waited && !*waited) {
    rix::log::warn(kLogTarget, "rix-muxer subprocess did not exit after finish; killing",
                   {{"limit_ms", static_cast<std::int64_t>(s.config.limits.finish_timeout.count())}});
    if (auto killed = s.child->kill_and_wait(kReapLimit))
      waited = std::optional<ExitStatus>(*killed);
    else
      return std::unexpected(MuxerSubprocessFinishError::unconfirmed(
          fmt::format("rix-muxer did not exit after SIGKILL; stderr tail: {}", quoted_list(last_lines(s.tail(), 3)))));
  }
  if (!waited)
    return std::unexpected(MuxerSubprocessFinishError::unconfirmed(fmt::format(
        "rix-muxer wait failed: {}; stderr tail: {}", waited.error().display(), quoted_list(last_lines(s.tail(), 3)))));
  const ExitStatus status = **waited;
  s.child.reset();

  std::vector<std::string> lines;
  if (auto reader = std::exchange(s.stderr_reader, std::nullopt)) {
    if (auto joined = reader->join_for(kReaderJoinLimit)) {
      if (*joined) lines = std::move(**joined);
    } else {
      lines = s.tail();
      (void)rt::Thread<std::vector<std::string>>::reap_later(std::move(*reader), nullptr);
    }
  } else {
    lines = s.tail();
  }

  if (status.code() == mp::kExitOk) {
    const auto uptime = std::max(Clock::now() - s.spawned_at, Clock::duration::zero());
    rix::log::info(kLogTarget, "rix-muxer subprocess finished cleanly",
                   {{"packets", packets}, {"uptime_secs", std::chrono::duration<double>(uptime).count()}});
    return MuxerFinishReport{std::move(lines), 0, uptime, packets};
  }
  std::string message =
      fmt::format("non-zero exit {}: {}", optional_code(status.code()), quoted_list(last_lines(lines, 3)));
  if (status.code() == mp::kExitDiskFull) {
    report_disk_full(message);
    return std::unexpected(MuxerSubprocessFinishError::Reaped{MuxerSubprocessError::DiskFull{std::move(message)}});
  }
  report_crash(message);
  return std::unexpected(MuxerSubprocessFinishError::Reaped{MuxerSubprocessError::Crashed{std::move(message)}});
}

void MuxerSubprocess::report_crash(std::string_view reason) {
  bool expected = false;
  if (!s_->exit_reported->compare_exchange_strong(expected, true)) return;
  rix::log::error(kLogTarget, "rix-muxer subprocess crashed", {{"reason", reason}});
  if (s_->health_tx) emit_health(*s_->health_tx, PipelineHealthEvent::MuxerCrashed{std::string(reason)});
}

void MuxerSubprocess::report_disk_full(std::string_view reason) {
  bool expected = false;
  if (!s_->exit_reported->compare_exchange_strong(expected, true)) return;
  rix::log::error(kLogTarget, "rix-muxer subprocess exited with disk full", {{"reason", reason}});
  if (s_->health_tx) emit_health(*s_->health_tx, PipelineHealthEvent::DiskSpaceExhausted{0});
}

}  // namespace rix::recording::output_pipeline::oop_muxer
