#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/log/log.h"
#include "rix/utils/export_resources.h"
#include "rix/test_support/temp_folder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::utils::export_resources;
using namespace std::chrono_literals;
using rix::testing::TempFolder;
using rix::testing::TmpfsMount;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t kThreshold = 536'870'912;

// A gate a probe can block on until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits until a late measurement thread (if any) has given back the slot, so
// that no test leaves it taken for the next.
void wait_for_free_slot() {
  DISK_SAMPLE_SLOT.acquire();
  DISK_SAMPLE_SLOT.release();
}

// Free space per path from a table; everything else has plenty.
FreeBytesProbe table_probe(std::map<std::string, std::uint64_t> table) {
  return [table = std::move(table)](const std::string& path) -> rix::Result<std::uint64_t> {
    const auto it = table.find(path);
    return it == table.end() ? 1000 * GiB : it->second;
  };
}

// Memory levels from a script, one per sample; afterwards Normal. Counts
// calls and lets the export wait for a number of them.
class ScriptedMemory {
 public:
  explicit ScriptedMemory(std::vector<MemoryPressure> script) : script_(std::move(script)) {}
  MemoryPressureProbe probe() {
    return [this] {
      const std::size_t n = calls_.load();
      const MemoryPressure level = n < script_.size() ? script_[n] : MemoryPressure::Normal;
      calls_.fetch_add(1);
      calls_.notify_all();
      return level;
    };
  }
  // Blocks until at least n samples were taken.
  void wait_for_samples(std::size_t n) {
    for (std::size_t seen = calls_.load(); seen < n; seen = calls_.load()) calls_.wait(seen);
  }
  std::size_t calls() const { return calls_.load(); }

 private:
  std::vector<MemoryPressure> script_;
  std::atomic<std::size_t> calls_{0};
};

SupervisionOptions fast_options() {
  SupervisionOptions o;
  o.interval = 1ms;
  o.disk_timeout = 2s;
  o.free_bytes = table_probe({});
  o.memory_pressure = [] { return MemoryPressure::Normal; };
  return o;
}

// An export that copies the original recording into its output in chunks and,
// when asked to stop, removes its partial output and keeps the original.
class CopyExport {
 public:
  CopyExport(fs::path original, fs::path output, StopFlag stop)
      : original_(std::move(original)), output_(std::move(output)), stop_(std::move(stop)) {}

  // Copies one chunk, then waits until it must stop or may finish.
  rix::Result<std::string> operator()(const std::function<void()>& may_finish = {}) const {
    {
      std::ifstream in(original_, std::ios::binary);
      std::ofstream out(output_, std::ios::binary);
      out << in.rdbuf();
    }
    if (may_finish)
      may_finish();
    else
      stop_->wait(false);
    if (stop_->load()) {
      fs::remove(output_);
      return rix::fail("stopped");
    }
    return output_.string();
  }

 private:
  fs::path original_, output_;
  StopFlag stop_;
};

}  // namespace

TEST(ResourceSampling, MeasuresEveryVolumeOnACheckThread) {
  std::mutex m;
  std::vector<std::string> threads;
  SupervisionOptions o = fast_options();
  o.free_bytes = [&](const std::string& path) -> rix::Result<std::uint64_t> {
    std::lock_guard lock(m);
    threads.push_back(rix::log::thread_name());
    if (path == "/broken") return rix::fail("no such volume");
    return 7 * GiB;
  };
  o.memory_pressure = [] { return MemoryPressure::Warning; };
  const std::vector<ResourceVolume> volumes{{"/a", "your export drive", 0}, {"/broken", "x", 0}, {"/", "y", 0}};
  const ResourceSample sample = sample_resources(volumes, o);
  wait_for_free_slot();
  EXPECT_EQ(sample.free_bytes, (std::vector<std::optional<std::uint64_t>>{7 * GiB, std::nullopt, 7 * GiB}));
  EXPECT_EQ(sample.memory, MemoryPressure::Warning);
  EXPECT_EQ(threads, std::vector<std::string>(3, "export-resource-check"));
}

TEST(ResourceSampling, ASlowMeasurementIsSkippedUntilItFinishes) {
  auto gate = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  SupervisionOptions o = fast_options();
  o.disk_timeout = 20ms;
  o.free_bytes = [gate, calls](const std::string&) -> rix::Result<std::uint64_t> {
    if (calls->fetch_add(1) == 0) gate->wait();
    return 9 * GiB;
  };
  const std::vector<ResourceVolume> volumes{{"/a", "your export drive", 0}};

  EXPECT_TRUE(sample_resources(volumes, o).free_bytes.empty());  // timed out
  EXPECT_TRUE(sample_resources(volumes, o).free_bytes.empty());  // slot still held
  EXPECT_EQ(calls->load(), 1);

  gate->open();
  wait_for_free_slot();
  EXPECT_EQ(sample_resources(volumes, o).free_bytes, (std::vector<std::optional<std::uint64_t>>{9 * GiB}));
  EXPECT_EQ(calls->load(), 2);
}

TEST(ResourceSampling, APanickingMeasurementGivesNoFigures) {
  SupervisionOptions o = fast_options();
  o.free_bytes = [](const std::string&) -> rix::Result<std::uint64_t> { throw std::runtime_error("boom"); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sample_resources({{"/a", "x", 0}}, o).free_bytes.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, o.disk_timeout);
  wait_for_free_slot();
}

TEST(ExportSupervision, DiskThresholdIsInclusive) {
  struct Case {
    std::uint64_t free;
    bool stops;
  };
  for (const Case c : {Case{kThreshold, true}, Case{kThreshold + 1, false}, Case{0, true}}) {
    const auto resources = ExportResources::create({{"/exports", "your export drive", GiB}});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ScriptedMemory memory({});
    SupervisionOptions o = fast_options();
    o.free_bytes = table_probe({{"/exports", c.free}});
    o.memory_pressure = memory.probe();
    auto result = resources.supervise_with(
        [&]() -> rix::Result<std::string> {
          if (c.stops) {
            stop->wait(false);
            return rix::fail("export saw the stop flag");
          }
          memory.wait_for_samples(3);
          return std::string("done");
        },
        stop, o);
    wait_for_free_slot();
    if (c.stops) {
      ASSERT_FALSE(result) << c.free;
      EXPECT_EQ(result.error().display(), disk_stop_reason("your export drive", c.free));
      EXPECT_TRUE(stop->load());
    } else {
      ASSERT_TRUE(result) << c.free << ": " << result.error().display();
      EXPECT_EQ(*result, "done");
      EXPECT_FALSE(stop->load());
    }
  }
}

TEST(ExportSupervision, TheFirstLowVolumeInListOrderIsNamed) {
  const auto resources = ExportResources::create({
      {"/exports", "your export drive", 0},
      {"/recordings", "your recording drive", 0},
  });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  SupervisionOptions o = fast_options();
  o.free_bytes = table_probe({{"/exports", GiB / 4}, {"/recordings", 1}, {"/", 0}});
  auto result = resources.supervise_with(
      [&]() -> rix::Result<int> {
        stop->wait(false);
        return 0;
      },
      stop, o);
  wait_for_free_slot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Export stopped to protect your computer: your export drive has only 0.25 GiB free. Free up disk space "
            "and try again. Your original recording has been kept.");
}

TEST(ExportSupervision, OnlyThreeCriticalSamplesInARowStop) {
  using enum MemoryPressure;
  {
    ScriptedMemory memory({Critical, Critical, Warning, Critical, Critical});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SupervisionOptions o = fast_options();
    o.memory_pressure = memory.probe();
    auto result = ExportResources::create({}).supervise_with(
        [&]() -> rix::Result<std::string> {
          memory.wait_for_samples(7);
          return std::string("finished");
        },
        stop, o);
    wait_for_free_slot();
    ASSERT_OK(result);
    EXPECT_EQ(*result, "finished");
    EXPECT_FALSE(stop->load());
  }
  {
    ScriptedMemory memory({Critical, Critical, Critical, Critical});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SupervisionOptions o = fast_options();
    o.interval = 20ms;
    o.memory_pressure = memory.probe();
    const auto start = std::chrono::steady_clock::now();
    auto result = ExportResources::create({}).supervise_with(
        [&]() -> rix::Result<std::string> {
          stop->wait(false);
          return std::string("finished anyway");
        },
        stop, o);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    wait_for_free_slot();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), memory_stop_reason());
    EXPECT_EQ(memory.calls(), 3u);  // the third sample stops it; no sample after the stop
    EXPECT_GE(elapsed, 2 * o.interval);
  }
}

TEST(ExportSupervision, AnExportThatEndsFirstKeepsItsOwnResult) {
  // The first disk measurement would report a full disk, but it does not
  // answer before the export has returned: the sample is dropped.
  auto gate = std::make_shared<Gate>();
  SupervisionOptions o = fast_options();
  o.disk_timeout = 10s;
  o.free_bytes = [gate](const std::string&) -> rix::Result<std::uint64_t> {
    gate->wait();
    return 0;
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  auto result = ExportResources::create({{"/exports", "your export drive", 0}})
                    .supervise_with([]() -> rix::Result<int> { return rix::fail("encoder failed"); }, stop, o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  gate->open();
  wait_for_free_slot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "encoder failed");
  EXPECT_FALSE(stop->load());
}

TEST(ExportSupervision, ASlowDiskNeverStopsTheExport) {
  auto gate = std::make_shared<Gate>();
  SupervisionOptions o = fast_options();
  o.disk_timeout = 5ms;
  o.free_bytes = [gate](const std::string&) -> rix::Result<std::uint64_t> {
    gate->wait();
    return 0;
  };
  ScriptedMemory memory({});
  o.memory_pressure = memory.probe();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result = ExportResources::create({{"/exports", "your export drive", 0}})
                    .supervise_with(
                        [&]() -> rix::Result<int> {
                          memory.wait_for_samples(4);
                          return 42;
                        },
                        stop, o);
  gate->open();
  wait_for_free_slot();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);
}

TEST(ExportSupervision, AFullVolumeStopsARealExportAndKeepsTheRecording) {
  TmpfsMount volume(1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempFolder recordings;
  const fs::path original = recordings.write("demo.rix/content/display.mp4", 64 * 1024);
  const fs::path output = volume.path() / "demo.mp4";

  rix::log::ScopedCapture capture;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  SupervisionOptions o;  // the real probes
  o.interval = 1ms;
  const auto resources = ExportResources::create({{volume.path().string(), "your export drive", 64 * 1024}});
  auto result = resources.supervise_with(CopyExport(original, output, stop), stop, o);
  wait_for_free_slot();

  ASSERT_FALSE(result);
  const std::string expected =
      "Export stopped to protect your computer: your export drive has only 0.00 GiB free. Free up disk space and "
      "try again. Your original recording has been kept.";
  EXPECT_EQ(result.error().display(), expected);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(fs::file_size(original), 64u * 1024);

  const auto event = capture->find("Stopping export because resources are exhausted");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->level, rix::log::Level::Warn);
  EXPECT_EQ(event->target, "rix_utils::export_resources");
  ASSERT_NE(event->field("reason"), nullptr);
  EXPECT_EQ(std::get<std::string>(*event->field("reason")), expected);
}

TEST(ExportSupervision, AnExportWithRoomFinishesNormally) {
  TempFolder recordings;
  const fs::path original = recordings.write("demo.rix/display.mp4", 4096);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ScriptedMemory memory({});
  SupervisionOptions o = fast_options();
  o.memory_pressure = memory.probe();
  const CopyExport copy(original, recordings / "out.mp4", stop);
  auto result = ExportResources::create({{recordings.path().string(), "your export drive", 4096}})
                    .supervise_with([&] { return copy([&] { memory.wait_for_samples(2); }); }, stop, o);
  wait_for_free_slot();
  ASSERT_OK(result);
  EXPECT_EQ(fs::file_size(*result), 4096u);
}

TEST(ExportSupervision, AnExportThatThrowsStillEndsTheSupervision) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto resources = ExportResources::create({});
  EXPECT_THROW(
      resources.supervise_with([]() -> rix::Result<int> { throw std::runtime_error("bad"); }, stop, fast_options()),
      std::runtime_error);
  wait_for_free_slot();
}
