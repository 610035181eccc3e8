#pragma once
// One `rix-muxer` child seen from the recorder: started with its stream
// configurations and output folder, fed media packets through a 1 MiB input
// buffer, finished (finish message, end of input, exit awaited) and
// classified by how it ended: exit code 0 is clean, 60 is a full disk,
// anything else and every death by signal is a crash, reported once per
// child as a health event. A client dropped without finish kills and reaps
// its child.
//
// Every wait is bounded: each write to the child (limits.write_timeout; a
// child that stops reading fails the write with ETIMEDOUT), the exit after
// the finish (limits.finish_timeout, then SIGKILL), the reap after a kill.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/messages.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/oop_muxer/child_process.h"
#include "rix/recording/output_pipeline/oop_muxer/errors.h"

namespace rix::recording::output_pipeline::oop_muxer {

inline constexpr const char* kLogTarget = "rix_recording::output_pipeline::oop_muxer";
inline constexpr std::size_t kInputBufferBytes = 1024 * 1024;

struct MuxerSubprocessLimits {
  // One write into the child's input pipe (a buffer flush or a large frame).
  std::chrono::milliseconds write_timeout{5000};
  // From the end of the child's input to its exit; then it is killed.
  std::chrono::milliseconds finish_timeout{5000};
  // How long after the start-up messages a child that exits counts as
  // failing its start.
  std::chrono::milliseconds init_grace{100};
};

struct MuxerSubprocessConfig {
  std::filesystem::path output_dir;
  std::string init_segment_name = "init.mp4";
  std::string segment_pattern = "segment_$Number%03d$.m4s";
  std::optional<muxer_protocol::VideoConfig> video;
  std::optional<muxer_protocol::AudioConfig> audio;
  MuxerSubprocessLimits limits;
};

struct MuxerFinishReport {
  std::vector<std::string> stderr_lines;  // at most 512
  int exit_code = 0;
  std::chrono::steady_clock::duration uptime{};
  std::uint64_t packets = 0;
};

class MuxerSubprocess {
 public:
  // Starts the child and sends its start-up messages (video configuration,
  // audio configuration, output target, one flush), then waits
  // limits.init_grace and fails with ExitDuringInit when the child has
  // exited by then. An output folder that is not UTF-8 is refused before
  // anything starts (the wire carries text).
  static Result<MuxerSubprocess, MuxerSubprocessError> spawn(std::filesystem::path bin_path,
                                                             MuxerSubprocessConfig config,
                                                             std::optional<HealthSender> health_tx);

  MuxerSubprocess(MuxerSubprocess&&) noexcept;
  MuxerSubprocess& operator=(MuxerSubprocess&&) noexcept;
  // Without finish: a child that may still run is killed (SIGKILL) and
  // reaped.
  ~MuxerSubprocess();

  // Sends the finish message, closes the input and waits for the exit
  // (bounded; a child still running then is killed and counts as crashed).
  Result<MuxerFinishReport, MuxerSubprocessFinishError> finish() &&;

  // The once-per-child reports: the first of either logs and emits its
  // health event ("muxer_crashed", or "disk_space_exhausted" with 0 bytes);
  // every later one does nothing.
  void report_crash(std::string_view reason);
  void report_disk_full(std::string_view reason);

  // A copy of the last (at most 128) lines of the child's standard error.
  std::vector<std::string> stderr_tail_snapshot() const;

  // The child's buffered input, or nullptr once finish took it.
  muxer_protocol::ByteSink* input();
  // The child, or nullptr once reaped by finish.
  ChildProcess* child();
  std::atomic<std::uint64_t>& packets_written();
  std::chrono::steady_clock::time_point spawned_at() const;
  const MuxerSubprocessConfig& config() const;
  const std::filesystem::path& bin_path() const;

  struct State;

 private:
  explicit MuxerSubprocess(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Lines as a bracketed list of quoted strings with escapes: ["a", "b \"c\""].
std::string quoted_list(const std::vector<std::string>& lines);
// The last `n` lines (fewer when there are fewer).
std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t n);
// A text in double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quoted(std::string_view text);

}  // namespace rix::recording::output_pipeline::oop_muxer
