// Cursor recording costs (needs the Xvfb display of scripts/services).
//
// Sample: one read of everything the recorder reads per 16 ms tick (pointer
// and buttons, keys, the cursor when it changed), beside a bare
// XQueryPointer round trip, the least a poll can cost.
// Recorder: a real recorder thread for two seconds, with the pointer still
// and with the pointer moved every tick through XTEST; counter "cpu_pct" is
// the process's CPU time in percent of one core over that time.

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "rix/cursor_capture/input_state.h"
#include "rix/recording/cursor.h"
#include "x_input_driver.h"

namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_BarePointerQuery(benchmark::State& state) {
  auto driver = rix::testing::XInputDriver::connect();
  if (!driver) {
    state.SkipWithError("no X display");
    return;
  }
  xcb_connection_t* c = driver->connection();
  for (auto _ : state) {
    std::free(xcb_query_pointer_reply(c, xcb_query_pointer(c, driver->root()), nullptr));
  }
}
BENCHMARK(BM_BarePointerQuery)->Unit(benchmark::kMicrosecond);

void BM_InputStateSample(benchmark::State& state) {
  auto input = rix::cursor_capture::InputState::open();
  if (!input) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize((*input)->mouse());
    benchmark::DoNotOptimize((*input)->keys());
    benchmark::DoNotOptimize((*input)->cursor());
  }
}
BENCHMARK(BM_InputStateSample)->Unit(benchmark::kMicrosecond);

void BM_RecorderCpu(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  auto driver = rix::testing::XInputDriver::connect();
  const auto displays = rix::tarko_targets::DisplayImpl::list();
  if (!driver || displays.empty()) {
    state.SkipWithError("no X display");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "rix-bench-cursor";
  std::size_t moves = 0;
  for (auto _ : state) {
    rix::recording::CursorRecorderConfig cfg;
    cfg.crop = displays.front().logical_bounds();
    cfg.display = displays.front().id();
    cfg.cursors_dir = dir / "cursors";
    cfg.start = rix::timestamp::Timestamps::now();
    cfg.cursor_output = dir / "cursor.json";
    cfg.keyboard_output = dir / "keyboard.bin";
    auto actor = rix::recording::spawn_cursor_recorder(std::move(cfg));
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - t0 < 2s; ++i) {
      if (moving) driver->move(100 + i % 800, 100 + i % 600);
      std::this_thread::sleep_for(16ms);
    }
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    actor.stop();
    auto out = actor.completion().wait();
    moves = out ? out->moves.size() : 0;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
  }
  state.counters["moves"] = static_cast<double>(moves);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecorderCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
