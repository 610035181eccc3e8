#pragma once
// Whether an export is likely to run out of disk space or memory, and the
// supervision that stops a running export before the machine does.
//
// The export start builds an ExportResources from the volumes it writes to
// and shows warning() for a first sample; supervise_with() then drives the
// export, sampling free space and memory pressure every interval, and stops
// it (through the shared stop flag) when a volume is nearly full or memory
// pressure stays critical.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rix/base/error.h"

namespace rix::utils::export_resources {

// Room kept free beyond what an export expects to write.
inline constexpr std::uint64_t kFreeSpaceMargin = 5'368'709'120;  // 5 GiB
// The volume that holds the operating system, swap-backed temporary files and
// caches; always watched.
inline constexpr std::string_view kSystemDrivePath = "/";
inline constexpr std::string_view kSystemDriveLabel = "your system drive";

struct ResourceVolume {
  std::string path;                  // a path on the volume
  std::string_view label;            // static text naming the volume in sentences
  std::uint64_t required_bytes = 0;  // what the export expects to write there
};

// Ordered so that "above Normal" means Warning or Critical.
enum class MemoryPressure : std::uint8_t { Unavailable = 0, Normal = 1, Warning = 2, Critical = 4 };

struct ResourceSample {
  // Per volume, in order: the free bytes, or nullopt when measuring failed.
  // Empty when no disk measurement was made this time.
  std::vector<std::optional<std::uint64_t>> free_bytes;
  MemoryPressure memory = MemoryPressure::Unavailable;
};

// How the memory-pressure level is derived from Linux's figures: pressure
// stall information (the share of the last 10 s in which some, or all,
// runnable tasks waited for memory) and the share of memory still available.
// The worse of the two readings wins.
struct MemoryPressureThresholds {
  double warning_some_avg10 = 10.0;   // % of time some task stalled on memory
  double critical_full_avg10 = 10.0;  // % of time every task stalled on memory
  double warning_available = 0.10;    // MemAvailable / MemTotal at or below this
  double critical_available = 0.05;
};

// The level for the text of /proc/pressure/memory and /proc/meminfo (either
// may be absent). Unavailable when neither gives a reading.
MemoryPressure classify_memory_pressure(std::optional<std::string_view> psi_memory,
                                        std::optional<std::string_view> meminfo,
                                        const MemoryPressureThresholds& thresholds = {});
// Reads this machine's figures; never fails (Unavailable instead).
MemoryPressure read_memory_pressure();

using FreeBytesProbe = std::function<Result<std::uint64_t>(const std::string& path)>;
using MemoryPressureProbe = std::function<MemoryPressure()>;

// The supervision's limits and probes; the defaults are the production ones.
struct SupervisionOptions {
  std::chrono::milliseconds interval{2000};     // between samples; the first is at once
  std::chrono::milliseconds disk_timeout{500};  // longest wait for a disk measurement
  std::uint64_t disk_threshold = 536'870'912;   // stop at or below this many free bytes
  std::uint8_t critical_samples = 3;            // stop after this many Critical samples in a row
  FreeBytesProbe free_bytes;                    // empty: disk_space::free_bytes_for_path
  MemoryPressureProbe memory_pressure;          // empty: read_memory_pressure
};

// One permit: at most one disk measurement runs at a time in the process, on
// its own short-lived "export-resource-check" thread that holds the permit
// until it ends, even after its sampler stopped waiting for it.
extern std::binary_semaphore DISK_SAMPLE_SLOT;

// Measures every volume's free space (skipped when another measurement is
// still running or this one does not answer within the time-out) and the
// memory pressure. Never fails: what cannot be measured is absent.
ResourceSample sample_resources(const std::vector<ResourceVolume>& volumes, const SupervisionOptions& options = {});

// Shared with the export's workers: set when the export must wind down.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

class ExportResources {
 public:
  // The export's volumes in the caller's order, followed by the system drive.
  static ExportResources create(std::vector<ResourceVolume> volumes);

  const std::vector<ResourceVolume>& volumes() const { return volumes_; }

  // The sentences to show before exporting, or nullopt when neither disk
  // space nor memory is short.
  std::optional<std::string> warning(const ResourceSample& sample) const;

  // Runs the export on the calling thread while a supervisor thread samples
  // the resources. Returns the export's own result, or, when the supervision
  // had to stop it (setting *stop and waiting for the export to return), an
  // error whose text is the stop sentence. run_export must return a Result.
  template <typename F>
  std::invoke_result_t<F&> supervise_with(F&& run_export, const StopFlag& stop,
                                          const SupervisionOptions& options = {}) const {
    std::optional<std::invoke_result_t<F&>> result;
    std::optional<std::string> reason = supervise([&] { result.emplace(std::invoke(run_export)); }, stop, options);
    if (reason) return std::unexpected(Error(std::move(*reason)));
    return std::move(*result);
  }

  // The non-template core of supervise_with: runs the export and returns the
  // stop reason, or nullopt when the export ended on its own.
  std::optional<std::string> supervise(const std::function<void()>& run_export, const StopFlag& stop,
                                       const SupervisionOptions& options = {}) const;

 private:
  explicit ExportResources(std::vector<ResourceVolume> volumes) : volumes_(std::move(volumes)) {}
  std::vector<ResourceVolume> volumes_;
};

// The stop sentences.
std::string disk_stop_reason(std::string_view label, std::uint64_t free_bytes);
std::string memory_stop_reason();

}  // namespace rix::utils::export_resources
