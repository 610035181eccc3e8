// Camera frame conversion: one sample buffer of the test camera into the
// FFmpeg frame the camera feed hands on, per format and size. YUYV and NV12
// are plane copies; MJPEG is a libavcodec decode.

#include <benchmark/benchmark.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/camera_ffmpeg/conversion.h"

namespace {

namespace cav = rix::camera_avfoundation;

void BM_Convert(benchmark::State& state, std::uint32_t code) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  auto buffer = cav::make_test_picture(code, w, h, 7);
  if (!buffer) {
    state.SkipWithError(buffer.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto frame = rix::camera_ffmpeg::sample_buf_as_ffmpeg(*buffer);
    if (!frame) {
      state.SkipWithError(frame.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame->av());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer->bytes().size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Convert, YUYV, cav::kYUYV)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, NV12, cav::kNV12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, MJPEG, cav::kMJPG)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
