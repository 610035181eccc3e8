// The per-frame uniforms of a busy project: clips of 2 to 12 s (500, 5,000
// and 50,000 of them, every tenth hiding the cursor), 200 zoom segments over
// the first 10 minutes (half following the cursor), 20 scene, mask and text
// segments each, and a cursor of 100,000 moves with a click every 2 s,
// smoothed. One iteration builds the uniforms of one frame at a random time
// of the whole output; the median and 99th percentile of those single-frame
// times are reported as counters (in microseconds). The one-off work the
// frames rely on (the smoothed cursor, the zoom timeline) is measured apart.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "rix/rendering/project_uniforms.h"

namespace {

using namespace rix::rendering;
namespace project = rix::project;

constexpr double kCursorSeconds = 600.0;

project::CursorEvents make_cursor() {
  project::CursorEvents events;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> step(-0.004, 0.004);
  double x = 0.5;
  double y = 0.5;
  for (int i = 0; i < 100'000; ++i) {
    x = std::clamp(x + step(rng), 0.0, 1.0);
    y = std::clamp(y + step(rng), 0.0, 1.0);
    project::CursorMoveEvent m;
    m.cursor_id = i % 5000 < 4000 ? "arrow" : "ibeam";
    m.time_ms = i * kCursorSeconds * 1000.0 / 100'000;
    m.x = x;
    m.y = y;
    events.moves.push_back(std::move(m));
  }
  for (int i = 0; i < 300; ++i) {
    project::CursorClickEvent c;
    c.time_ms = i * 2000.0;
    c.down = true;
    events.clicks.push_back(c);
    c.time_ms += 120.0;
    c.down = false;
    events.clicks.push_back(c);
  }
  return events;
}

std::shared_ptr<project::ProjectConfiguration> make_project(std::size_t clips) {
  auto p = std::make_shared<project::ProjectConfiguration>();
  p->background.padding = 8;
  p->background.rounding = 20;
  p->cursor.ripple.enabled = true;
  p->background.frame = project::FrameConfiguration{project::FrameStyle::MacOS};
  project::TimelineConfiguration tl;
  std::mt19937_64 rng(clips);
  std::uniform_real_distribution<double> length(2.0, 12.0);
  for (std::size_t i = 0; i < clips; ++i) {
    project::TimelineSegment clip;
    clip.start = 30.0 * static_cast<double>(i % 7);
    clip.end = clip.start + length(rng);
    if (i % 10 == 3) clip.hide_cursor = true;
    tl.segments.push_back(clip);
    if (i % 3 == 1)
      tl.transitions.push_back({static_cast<std::uint32_t>(i), project::ClipTransitionType::CrossFade, 0.5});
  }
  for (int i = 0; i < 200; ++i) {
    project::ZoomSegment z;
    z.start = i * 3.0;
    z.end = z.start + 1.5;
    z.amount = 2.0;
    if (i % 2 == 0) z.mode = project::ZoomManual{0.3F, 0.6F};
    tl.zoom_segments.push_back(z);
  }
  for (int i = 0; i < 20; ++i) {
    project::SceneSegment s;
    s.start = i * 30.0;
    s.end = s.start + 10.0;
    s.mode = i % 2 == 0 ? project::SceneMode::SplitScreen : project::SceneMode::CameraOnly;
    tl.scene_segments.push_back(s);
    project::MaskSegment m;
    m.start = i * 30.0 + 5.0;
    m.end = m.start + 20.0;
    m.mask_type = i % 2 == 0 ? project::MaskKind::Sensitive : project::MaskKind::Highlight;
    m.center = {0.4, 0.4};
    m.size = {0.2, 0.2};
    tl.mask_segments.push_back(m);
    project::TextSegment t;
    t.start = i * 30.0 + 2.0;
    t.end = t.start + 15.0;
    t.content = "A caption that sits over the picture";
    tl.text_segments.push_back(t);
  }
  p->timeline = std::move(tl);
  return p;
}

RenderOptions options() {
  RenderOptions o;
  o.screen_width = 1920;
  o.screen_height = 1080;
  o.camera_width = 1280;
  o.camera_height = 720;
  return o;
}

void BM_FrameUniforms(benchmark::State& state) {
  const auto clips = static_cast<std::size_t>(state.range(0));
  static const project::CursorEvents cursor = make_cursor();
  const auto project = make_project(clips);
  const ProjectFrameContext context(project, options());
  const double duration = project::duration(*project->timeline);
  ZoomTransformTimeline zoom =
      ZoomTransformTimeline::for_project(*project, cursor, 1920, 1080, 0, kCursorSeconds, false);
  zoom.ensure_precomputed_until(static_cast<float>(kCursorSeconds));
  const auto smoothed = std::make_shared<const PrecomputedCursorTimeline>(
      cursor, CursorSmoothing{true, project->cursor.tension, project->cursor.mass, project->cursor.friction},
      project->cursor.click_spring);
  CursorTimelineCache cache;
  constexpr std::uint32_t kFps = 60;
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> frame_at(0, static_cast<std::uint32_t>(duration * kFps) - 1);
  std::vector<std::uint32_t> frames(4096);
  for (auto& f : frames) f = frame_at(rng);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint32_t frame = frames[i++ % frames.size()];
    const double t = frame / static_cast<double>(kFps);
    const SegmentFrames seg{{1920, 1080}, SizeU32{1280, 720}, std::fmod(t, kCursorSeconds)};
    const auto start = std::chrono::steady_clock::now();
    ProjectUniforms u =
        new_with_precomputed_cursor(context, frame, kFps, {1920, 1080}, duration, cursor, seg, zoom, smoothed, cache);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(u);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_FrameUniforms)->Arg(500)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

// The one-off work: the smoothed cursor of 100,000 moves, and 10 minutes of
// the zoom timeline (75,000 steps of 8 ms, 200 zoom segments).
void BM_SmoothCursor(benchmark::State& state) {
  static const project::CursorEvents cursor = make_cursor();
  for (auto _ : state) {
    PrecomputedCursorTimeline tl(cursor, CursorSmoothing{true, 470, 3, 70}, std::nullopt);
    benchmark::DoNotOptimize(tl);
  }
}
BENCHMARK(BM_SmoothCursor)->Unit(benchmark::kMillisecond);

void BM_ZoomTimeline(benchmark::State& state) {
  static const project::CursorEvents cursor = make_cursor();
  const auto project = make_project(5'000);
  for (auto _ : state) {
    ZoomTransformTimeline zoom =
        ZoomTransformTimeline::for_project(*project, cursor, 1920, 1080, 0, kCursorSeconds, false);
    zoom.ensure_precomputed_until(static_cast<float>(kCursorSeconds));
    benchmark::DoNotOptimize(zoom);
  }
}
BENCHMARK(BM_ZoomTimeline)->Unit(benchmark::kMillisecond);

}  // namespace
