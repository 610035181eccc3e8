#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/utils/disk_space.h"
#include "rix/utils/export_resources.h"

namespace rix::utils::export_resources {

std::binary_semaphore DISK_SAMPLE_SLOT{1};

namespace {

constexpr std::string_view kTarget = "rix_utils::export_resources";
constexpr std::string_view kCheckThread = "export-resource-check";

using Figures = std::vector<std::optional<std::uint64_t>>;

// What a sampler waits on: the reply of its disk measurement, or (under
// supervision) the end of the export, whichever comes first.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  bool export_done = false;
  std::uint64_t awaited = 0;  // id of the measurement whose reply is wanted; 0 for none
  std::uint64_t last_id = 0;
  std::optional<Figures> reply;
};

// The permit of DISK_SAMPLE_SLOT, released once by whoever holds it last.
class Permit {
 public:
  Permit() = default;
  static std::optional<Permit> try_take() {
    if (!DISK_SAMPLE_SLOT.try_acquire()) return std::nullopt;
    Permit p;
    p.held_ = true;
    return p;
  }
  Permit(Permit&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  Permit& operator=(Permit&&) = delete;
  ~Permit() { release(); }
  void release() {
    if (std::exchange(held_, false)) DISK_SAMPLE_SLOT.release();
  }

 private:
  bool held_ = false;
};

FreeBytesProbe free_bytes_probe(const SupervisionOptions& options) {
  if (options.free_bytes) return options.free_bytes;
  return [](const std::string& path) { return disk_space::free_bytes_for_path(path); };
}

MemoryPressure memory_level(const SupervisionOptions& options) {
  if (options.memory_pressure) return options.memory_pressure();
  return read_memory_pressure();
}

// The free space of every volume, measured on a thread of its own so that a
// hung file system never blocks the sampler for longer than the time-out.
// Empty when the slot is busy, the thread cannot start, the reply is late or
// lost, or the export ended meanwhile.
Figures measure_disks(const std::vector<ResourceVolume>& volumes, const SupervisionOptions& options,
                      const std::shared_ptr<Rendezvous>& rv) {
  std::optional<Permit> permit = Permit::try_take();
  if (!permit) return {};

  std::vector<std::string> paths;
  paths.reserve(volumes.size());
  for (const ResourceVolume& v : volumes) paths.push_back(v.path);

  std::uint64_t id = 0;
  {
    std::lock_guard lock(rv->mutex);
    id = ++rv->last_id;
    rv->awaited = id;
    rv->reply.reset();
  }

  try {
    std::thread([permit = std::move(*permit), rv, id, paths = std::move(paths),
                 probe = free_bytes_probe(options)]() mutable {
      rix::log::set_thread_name(kCheckThread);
      auto figures = rix::catch_panic(kCheckThread, [&] {
        Figures out;
        out.reserve(paths.size());
        for (const std::string& path : paths) {
          auto free = probe(path);
          out.push_back(free ? std::optional(*free) : std::nullopt);
        }
        return out;
      });
      {
        std::lock_guard lock(rv->mutex);
        // A lost measurement answers with nothing rather than keeping the
        // sampler waiting for its time-out.
        if (rv->awaited == id) rv->reply = figures ? std::move(*figures) : Figures{};
      }
      rv->changed.notify_all();
      permit.release();
    }).detach();
  } catch (const std::system_error& e) {
    rix::log::warn(kTarget, "Could not start the disk space check", {{"error", e.what()}});
    std::lock_guard lock(rv->mutex);
    rv->awaited = 0;
    return {};
  }

  std::unique_lock lock(rv->mutex);
  rv->changed.wait_for(lock, options.disk_timeout, [&] { return rv->reply.has_value() || rv->export_done; });
  rv->awaited = 0;  // a late reply is dropped
  Figures figures = rv->reply ? std::move(*rv->reply) : Figures{};
  rv->reply.reset();
  return figures;
}

ResourceSample take_sample(const std::vector<ResourceVolume>& volumes, const SupervisionOptions& options,
                           const std::shared_ptr<Rendezvous>& rv) {
  ResourceSample sample;
  sample.free_bytes = measure_disks(volumes, options, rv);
  sample.memory = memory_level(options);
  return sample;
}

// Samples every interval until the export ends (nullopt) or a threshold is
// crossed (the stop sentence, after setting the stop flag).
std::optional<std::string> supervision_loop(const std::vector<ResourceVolume>& volumes,
                                            const SupervisionOptions& options, const StopFlag& stop,
                                            const std::shared_ptr<Rendezvous>& rv) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_tick = Clock::now();
  unsigned critical_in_a_row = 0;
  for (;;) {
    {
      std::unique_lock lock(rv->mutex);
      if (rv->changed.wait_until(lock, next_tick, [&] { return rv->export_done; })) return std::nullopt;
    }
    next_tick += options.interval;

    const ResourceSample sample = take_sample(volumes, options, rv);

    std::lock_guard lock(rv->mutex);
    // The export's own end wins over a sample taken meanwhile.
    if (rv->export_done) return std::nullopt;

    std::optional<std::string> reason;
    const std::size_t pairs = std::min(volumes.size(), sample.free_bytes.size());
    for (std::size_t i = 0; i < pairs && !reason; ++i) {
      const auto& free = sample.free_bytes[i];
      if (free && *free <= options.disk_threshold) reason = disk_stop_reason(volumes[i].label, *free);
    }
    if (!reason) {
      if (sample.memory == MemoryPressure::Critical) {
        critical_in_a_row = std::min(critical_in_a_row + 1, 255u);
        if (critical_in_a_row >= options.critical_samples) reason = memory_stop_reason();
      } else {
        critical_in_a_row = 0;
      }
    }
    if (reason) {
      rix::log::warn(kTarget, "Stopping export because resources are exhausted", {{"reason", *reason}});
      stop->store(true);
      stop->notify_all();
      return reason;
    }
  }
}

}  // namespace

ResourceSample sample_resources(const std::vector<ResourceVolume>& volumes, const SupervisionOptions& options) {
  return take_sample(volumes, options, std::make_shared<Rendezvous>());
}

std::optional<std::string> ExportResources::supervise(const std::function<void()>& run_export, const StopFlag& stop,
                                                      const SupervisionOptions& options) const {
  auto rv = std::make_shared<Rendezvous>();
  std::optional<std::string> reason;
  std::thread supervisor;
  try {
    supervisor = std::thread([&, rv] {
      rix::log::set_thread_name("export-supervisor");
      rix::catch_panic("export-supervisor", [&] { reason = supervision_loop(volumes_, options, stop, rv); });
    });
  } catch (const std::system_error& e) {
    // Sampling problems never stop an export: it runs unwatched.
    rix::log::warn(kTarget, "Could not start export resource supervision", {{"error", e.what()}});
  }

  // However the export returns (or unwinds), the supervisor learns of it and
  // is joined before its result is looked at.
  struct Finish {
    const std::shared_ptr<Rendezvous>& rv;
    std::thread& supervisor;
    ~Finish() {
      {
        std::lock_guard lock(rv->mutex);
        rv->export_done = true;
      }
      rv->changed.notify_all();
      if (supervisor.joinable()) supervisor.join();
    }
  };
  {
    Finish finish{rv, supervisor};
    run_export();
  }
  return reason;
}

}  // namespace rix::utils::export_resources
