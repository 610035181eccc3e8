#include "rix/recording/output_pipeline/oop_muxer/respawning.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "rix/base/fd.h"
#include "rix/log/log.h"
#include "rix/muxer_protocol/muxer.h"
#include "rix/muxer_protocol/writer.h"

namespace rix::recording::output_pipeline::oop_muxer {
namespace fs = std::filesystem;
namespace mp = muxer_protocol;
using Clock = std::chrono::steady_clock;

namespace {

// A failed write usually means the child is exiting: give its exit a moment
// to become visible so that a full disk is not mistaken for a crash.
constexpr auto kExitSettle = std::chrono::milliseconds(50);

// Creates `name` in `parent` with mode 0700; an existing entry must be a real
// folder, not a link to one.
Status make_private_folder(const fs::path& parent, const std::string& name) {
  const UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(errno_error(fmt::format("could not open output folder {}", parent.string())));
  if (::mkdirat(dir.get(), name.c_str(), 0700) == 0) return {};
  if (errno != EEXIST)
    return std::unexpected(errno_error(fmt::format("could not create {}", (parent / name).string())));
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno_error(fmt::format("could not inspect {}", (parent / name).string())));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(
        Error(fmt::format("{} exists and is not a folder", (parent / name).string()), ErrorKind::AlreadyExists));
  return {};
}

std::string optional_line(const std::vector<std::string>& tail) {
  return tail.empty() ? std::string("None") : fmt::format("Some({})", debug_quoted(tail.back()));
}

}  // namespace

RespawningMuxerSubprocess::RespawningMuxerSubprocess(fs::path bin_path, MuxerSubprocessConfig config,
                                                     std::optional<HealthSender> health_tx, std::uint32_t max,
                                                     MuxerSubprocess first)
    : bin_path_(std::move(bin_path)),
      config_(std::move(config)),
      current_(std::move(first)),
      current_started_at_(Clock::now()),
      health_tx_(std::move(health_tx)),
      max_consecutive_fast_failures_(max) {}

Result<RespawningMuxerSubprocess, MuxerSubprocessError> RespawningMuxerSubprocess::create(
    fs::path bin_path, MuxerSubprocessConfig config, std::optional<HealthSender> health_tx,
    std::uint32_t max_consecutive_fast_failures) {
  auto first = MuxerSubprocess::spawn(bin_path, config, health_tx);
  if (!first) return std::unexpected(std::move(first).error());
  return RespawningMuxerSubprocess(std::move(bin_path), std::move(config), std::move(health_tx),
                                   max_consecutive_fast_failures, std::move(*first));
}

Result<void, MuxerSubprocessError> RespawningMuxerSubprocess::respawn() {
  if (consecutive_fast_failures_ > max_consecutive_fast_failures_)
    return std::unexpected(MuxerSubprocessError::RespawnExhausted{respawn_attempts_});
  ++respawn_attempts_;
  MuxerSubprocessConfig next = config_;
  const std::string folder = fmt::format("respawn-{}", respawn_attempts_);
  // Siblings in the first output folder, never nested in each other.
  next.output_dir = config_.output_dir / folder;
  rix::log::info(kLogTarget, "respawning rix-muxer subprocess into isolated directory",
                 {{"attempt", respawn_attempts_}, {"output_dir", next.output_dir.string()}});
  if (auto made = make_private_folder(config_.output_dir, folder); !made)
    return std::unexpected(MuxerSubprocessError::Spawn{std::move(made).error()});
  auto child = MuxerSubprocess::spawn(bin_path_, std::move(next), health_tx_);
  if (!child) return std::unexpected(std::move(child).error());
  current_.emplace(std::move(*child));
  current_started_at_ = Clock::now();
  // The new folder must start with a keyframe.
  awaiting_keyframe_ = true;
  if (on_keyframe_request_) on_keyframe_request_();
  return {};
}

std::optional<MuxerSubprocessError> RespawningMuxerSubprocess::evaluate_failure(const std::string& error_text) {
  MuxerSubprocess& child = *current_;
  const std::string reason = fmt::format("packet write: {}", error_text);
  const auto tail = child.stderr_tail_snapshot();
  std::string exit;
  std::optional<int> exit_code;
  if (ChildProcess* process = child.child(); process == nullptr) {
    exit = "already_reaped";
  } else if (auto st = process->wait_for(kExitSettle); !st) {
    exit = fmt::format("wait_err({})", st.error().display());
  } else if (!*st) {
    exit = "still_alive";
  } else if ((exit_code = (*st)->code())) {
    exit = fmt::format("exit_code={}", *exit_code);
  } else {
    exit = (*st)->debug();
  }
  std::string message = fmt::format("{}; exit={}; stderr_tail={}", reason, exit, optional_line(tail));
  if (exit_code == mp::kExitDiskFull) {
    child.report_disk_full(message);
    // The exited child stays; no respawn follows, now or later.
    disk_full_reason_ = message;
    return MuxerSubprocessError::DiskFull{std::move(message)};
  }
  child.report_crash(message);

  const auto uptime = std::max(Clock::now() - current_started_at_, Clock::duration::zero());
  const double uptime_secs = std::chrono::duration<double>(uptime).count();
  if (uptime > kStableUptime) {
    if (consecutive_fast_failures_ != 0)
      rix::log::info(kLogTarget, "subprocess proved stable; resetting fast-failure counter",
                     {{"stable_uptime_secs", uptime_secs}, {"previous_fast_failures", consecutive_fast_failures_}});
    consecutive_fast_failures_ = 0;
  } else {
    ++consecutive_fast_failures_;
  }
  rix::log::warn(kLogTarget, "subprocess write failed; evaluating respawn",
                 {{"reason", message},
                  {"uptime_secs", uptime_secs},
                  {"consecutive_fast_failures", consecutive_fast_failures_},
                  {"max_consecutive_fast_failures", max_consecutive_fast_failures_}});
  current_.reset();  // kills and reaps a child that still runs
  if (consecutive_fast_failures_ > max_consecutive_fast_failures_)
    return MuxerSubprocessError::RespawnExhausted{respawn_attempts_};
  const auto now = Clock::now();
  if (last_respawn_at_) {
    const auto since = now - *last_respawn_at_;
    if (since < kRespawnSpacing)
      std::this_thread::sleep_for(kRespawnSpacing - std::max(since, Clock::duration::zero()));
  }
  last_respawn_at_ = Clock::now();
  return std::nullopt;
}

Result<void, MuxerSubprocessError> RespawningMuxerSubprocess::write_video_packet(std::int64_t pts, std::int64_t dts,
                                                                                 std::int64_t duration,
                                                                                 bool is_keyframe,
                                                                                 std::span<const std::uint8_t> data) {
  if (disk_full_reason_) return std::unexpected(MuxerSubprocessError::DiskFull{*disk_full_reason_});
  for (;;) {
    if (!current_) RIX_TRY(respawn());
    if (awaiting_keyframe_ && !is_keyframe) {
      ++dropped_for_keyframe_;
      return {};
    }
    mp::ByteSink* input = current_->input();
    if (input == nullptr) return std::unexpected(MuxerSubprocessError::write("stdin closed"));
    const mp::Packet packet{0,
                            static_cast<std::uint8_t>(is_keyframe ? mp::kKeyframeFlag : 0),
                            pts,
                            dts,
                            std::max<std::int64_t>(duration, 0),
                            data};
    auto written = mp::write_message(*input, packet);
    // A keyframe goes to the child at once: a child that died shows at the
    // next keyframe (about every 2 s) instead of only when the input buffer
    // fills, which low-rate content (a still screen) may take minutes to do.
    if (written && is_keyframe) written = input->flush();
    if (written) {
      current_->packets_written().fetch_add(1, std::memory_order_relaxed);
      if (is_keyframe && awaiting_keyframe_) {
        awaiting_keyframe_ = false;
        if (dropped_for_keyframe_ > 0)
          rix::log::info(kLogTarget, "respawned rix-muxer subprocess starts at a keyframe",
                         {{"dropped_packets", dropped_for_keyframe_}, {"attempt", respawn_attempts_}});
      }
      return {};
    }
    if (auto stop = evaluate_failure(written.error().display())) return std::unexpected(std::move(*stop));
  }
}

Result<MuxerFinishReport, MuxerSubprocessFinishError> RespawningMuxerSubprocess::finish() && {
  if (!current_) return std::unexpected(MuxerSubprocessFinishError::unconfirmed("no active subprocess at finish"));
  auto child = std::move(*current_);
  current_.reset();
  return std::move(child).finish();
}

media_core::FfmpegStatus RespawningPacketSink::write(media_core::EncodedPacket packet) {
  auto written =
      client_->write_video_packet(packet.pts(), packet.dts(), packet.duration(), packet.key(), packet.data());
  if (written) return {};
  const int code = written.error().is<MuxerSubprocessError::DiskFull>() ? AVERROR(ENOSPC) : AVERROR(EPIPE);
  last_error_ = std::move(written).error();
  return std::unexpected(media_core::FfmpegError{code});
}

}  // namespace rix::recording::output_pipeline::oop_muxer
