#pragma once
// A recording must not fill the disk: a full volume corrupts the output being
// written. The preflight refuses to start an output with less than 500 MiB
// free; the monitor, polled by each encoder thread before every frame (and
// measuring at most every 2 s), warns once when free space falls to 200 MiB
// and at 50 MiB reports exhaustion and tells its thread to stop writing, so
// that what has been written stays playable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "rix/base/error.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording {

inline constexpr std::uint64_t kDiskLowBytes = 209'715'200;            // 200 MiB
inline constexpr std::uint64_t kDiskExhaustedBytes = 52'428'800;       // 50 MiB
inline constexpr std::uint64_t kDiskStartRequiredBytes = 524'288'000;  // 500 MiB

// Free bytes for the volume of a path; the real one is
// utils::disk_space::free_bytes_for_path.
using FreeBytesProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

class DiskSpaceMonitor {
 public:
  enum class Status { Skipped, Normal, Low, Exhausted, Stopped };
  struct Poll {
    Status status = Status::Skipped;
    std::optional<std::uint64_t> free_bytes;  // when measured
  };

  explicit DiskSpaceMonitor(FreeBytesProbe probe = {});

  Poll poll(const std::filesystem::path& path, const SharedHealthSender& health) {
    return poll_at(path, health, timestamp::Instant::now());
  }
  Poll poll_at(const std::filesystem::path& path, const SharedHealthSender& health, timestamp::Instant now);

  // True once exhaustion was reported: the thread writes no more.
  bool stopped() const { return stopped_; }

 private:
  enum class Level { Normal, Low, Exhausted };
  FreeBytesProbe probe_;
  std::optional<timestamp::Instant> last_checked_at_;
  bool stopped_ = false;
  Level level_ = Level::Normal;
};

// Succeeds with 500 MiB or more free (or when free space cannot be
// measured); otherwise "Insufficient disk space to start recording: {}MB
// available, {}MB required".
Status check_disk_space_to_start(const std::filesystem::path& path, const FreeBytesProbe& probe = {});

}  // namespace rix::recording
