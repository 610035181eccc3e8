// Whole-file decode of one hour of 48 kHz stereo AAC (.m4a) to 48 kHz float:
// the file is generated once with the ffmpeg command line into a temporary
// folder; counters report the seconds per decode and the multiple of real
// time ("x_realtime" = 3,600 s of audio ÷ seconds spent decoding).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "rix/audio/audio_data.h"

namespace {

constexpr int kSeconds = 3'600;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  bool ok = false;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("rix-audio-decode-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    file = dir / "hour.m4a";
    // Two tones with a slow tremolo, so the encoder has real content to code.
    const auto cmd = fmt::format(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi "
        "-i \"aevalsrc=0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.5*t))|0.3*sin(2*PI*660*t):s=48000:d={}\" "
        "-c:a aac -b:a 192k \"{}\"",
        kSeconds, file.string());
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_DecodeHourOfStereoAac(benchmark::State& state) {
  static Fixture fixture;
  if (!fixture.ok) {
    state.SkipWithError("ffmpeg could not generate the test file");
    return;
  }
  double seconds = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto data = rix::audio::AudioData::decode(fixture.file, std::nullopt, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!data) {
      state.SkipWithError(data.error().display().c_str());
      return;
    }
    frames = data->frames();
    benchmark::DoNotOptimize(data->samples.data());
  }
  const double per_decode = seconds / static_cast<double>(state.iterations());
  state.counters["seconds"] = per_decode;
  state.counters["x_realtime"] = kSeconds / per_decode;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DecodeHourOfStereoAac)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
