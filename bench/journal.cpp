// Cost to the caller of one diagnostics-journal record: building the line,
// the registry update and the byte budget, then the sink that queues it for
// the background writer, which writes it into the journal file of a
// temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "diagnostics/log_dir.h"
#include "diagnostics/startup.h"

namespace {

namespace fs = std::filesystem;
namespace od = rix::utils::operation_diagnostics;

// Each reading of the uptime clock is a new second, so that every line fits
// the per-second byte budget and takes the whole path to the sink.
class SecondPerReadingClock final : public od::Clock {
 public:
  std::int64_t uptime_ns() const override { return next_.fetch_add(1'000'000'000, std::memory_order_relaxed); }
  std::int64_t wall_ns() const override { return od::system_clock().wall_ns(); }

 private:
  mutable std::atomic<std::int64_t> next_{0};
};

struct Setup {
  explicit Setup(const od::Clock* clock) {
    od::testing::reset();
    od::set_clock(clock);
    dir = fs::temp_directory_path() / ("rix-bench-journal-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto log = rix::utils::diagnostic_writer::LogFile::open(dir / rix::rora::diagnostics::kLogFileName);
    if (!log) std::abort();
    routing = rix::rora::diagnostics::start_journal(dir, rix::rora::diagnostics::kLogFileName,
                                                    rix::rora::diagnostics::app_identity(), *log);
  }
  ~Setup() {
    routing->writer->flush();
    routing.reset();
    od::testing::reset();
    od::set_clock(nullptr);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<rix::rora::diagnostics::JournalRouting> routing;
};

void report(benchmark::State& state, const Setup& s) {
  state.counters["queue_dropped"] = static_cast<double>(s.routing->writer->dropped());
  state.counters["budget_omitted"] = static_cast<double>(od::omitted_records());
}

// The full path: every line reaches the writer's queue.
void BM_JournalRecordWrite(benchmark::State& state) {
  SecondPerReadingClock clock;
  Setup s(&clock);
  auto op = od::Operation::start("studio_recording", {{"resource", od::FieldValue::hex(od::resource_id("/tmp/a.rix"))},
                                                      {"segments", od::FieldValue::number(3)},
                                                      {"kind", od::FieldValue::text("mp4")}});
  for (auto _ : state) op.emit();
  op.mark_finished();
  report(state, s);
}
BENCHMARK(BM_JournalRecordWrite);

// Past the second's byte budget (the real clock): the line is built and
// counted, never queued.
void BM_JournalRecordOverBudget(benchmark::State& state) {
  Setup s(nullptr);
  auto op = od::Operation::start("studio_recording", {{"segments", od::FieldValue::number(3)}});
  for (int i = 0; i < 200; ++i) op.emit();  // spend this second's budget
  for (auto _ : state) op.emit();
  op.mark_finished();
  report(state, s);
}
BENCHMARK(BM_JournalRecordOverBudget);

}  // namespace
