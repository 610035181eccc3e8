// "project-config.json" of a large project (5,000 clips and as many entries on
// each timeline track) loaded and written, beside nlohmann parsing and dumping
// the same bytes in the same run. Each benchmark also reports the heap peak of
// one operation above what was held before it ("peak_bytes"), counted by the
// global allocation functions of this program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "rix/project/configuration.h"

namespace {

namespace fs = std::filesystem;
namespace rp = rix::project;

// Heap bytes held now and the most held since the last reset.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now =
      g_current.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed) + ::malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  g_current.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

constexpr std::size_t kClips = 5000;

// A project with kClips clips and as many entries on the other tracks, with
// values that need all their digits.
rp::ProjectConfiguration large_project() {
  rp::ProjectConfiguration p;
  rp::TimelineConfiguration t;
  rp::CaptionsData captions;
  double at = 0.0;
  for (std::size_t i = 0; i < kClips; ++i) {
    const double len = 1.0 + static_cast<double>(i % 97) * 0.0131;
    const double start = at;
    const double end = at + len;
    at = end;
    const auto u = static_cast<std::uint32_t>(i);
    t.segments.push_back({u % 4, 1.0 + static_cast<double>(i % 3) * 0.25, start * 0.731, end * 0.731,
                          "Clip " + std::to_string(i), std::nullopt, 0.8, std::nullopt});
    if (i % 2 == 1) t.transitions.push_back({u, rp::ClipTransitionType::CrossFade, 0.35});
    rp::ZoomSegment z;
    z.start = start;
    z.end = end;
    z.amount = 1.5 + static_cast<double>(i % 7) * 0.137;
    if (i % 2 == 0) z.mode = rp::ZoomManual{0.31F + static_cast<float>(i % 5) * 0.1F, 0.47F};
    t.zoom_segments.push_back(z);
    rp::SceneSegment scene;
    scene.start = start;
    scene.end = end;
    t.scene_segments.push_back(scene);
    rp::TextSegment text;
    text.start = start;
    text.end = end;
    text.content = "Title number " + std::to_string(i) + " with some words";
    t.text_segments.push_back(text);
    rp::MaskSegment mask;
    mask.start = start;
    mask.end = end;
    mask.center = {0.4123, 0.5871};
    mask.size = {0.2, 0.1337};
    mask.keyframes.position.push_back({0.5, 0.41, 0.59});
    t.mask_segments.push_back(mask);
    rp::CaptionTrackSegment cap;
    cap.id = "caption-" + std::to_string(i);
    cap.start = start;
    cap.end = end;
    cap.text = "these are the spoken words of caption " + std::to_string(i);
    for (int w = 0; w < 7; ++w) {
      cap.words.push_back({"word" + std::to_string(w), static_cast<float>(start + w * 0.13),
                           static_cast<float>(start + w * 0.13 + 0.11)});
    }
    captions.segments.push_back({cap.id, static_cast<float>(start), static_cast<float>(end), cap.text, cap.words});
    t.caption_segments.push_back(std::move(cap));
    rp::KeyboardTrackSegment keys;
    keys.id = "keys-" + std::to_string(i);
    keys.start = start;
    keys.end = end;
    keys.display_text = "Ctrl+S";
    keys.keys = {{"Ctrl", 0.0}, {"S", 120.5}};
    t.keyboard_segments.push_back(std::move(keys));
  }
  p.timeline = std::move(t);
  p.captions = std::move(captions);
  return p;
}

struct Fixture {
  Fixture() {
    // In memory where possible, so that the write measures this program and
    // not the disk's flush.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / ("rix-bench-project-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    project = large_project();
    text = *project.to_pretty_json();
    std::ofstream(folder / rp::kProjectFileName, std::ios::binary) << text;
    document = nlohmann::json::parse(text);
  }
  ~Fixture() { fs::remove_all(folder); }

  fs::path folder;
  rp::ProjectConfiguration project;
  std::string text;
  nlohmann::json document;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `op` once per iteration and reports the bytes of the project text and
// the highest heap peak of one run above the heap held before it.
template <typename Op>
void measure(benchmark::State& state, Op op) {
  Fixture& f = fixture();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_current.load(std::memory_order_relaxed);
    g_peak.store(before, std::memory_order_relaxed);
    op(f);
    peak = std::max(peak, g_peak.load(std::memory_order_relaxed) - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.text.size()));
  state.counters["doc_bytes"] = static_cast<double>(f.text.size());
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

// The whole load: the file read, parsed into the project and brought up to date.
void BM_ProjectLoad(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto loaded = rp::ProjectConfiguration::load(f.folder);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  });
}

// nlohmann reading the same file into its document.
void BM_NlohmannLoad(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto doc = nlohmann::json::parse(read_file(f.folder / rp::kProjectFileName));
    benchmark::DoNotOptimize(doc);
  });
}

// Parsing the text held in memory, without the file.
void BM_ProjectParseText(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto read = rp::ProjectConfiguration::from_json(f.text);
    if (!read) state.SkipWithError("project text does not read");
    benchmark::DoNotOptimize(read);
  });
}

void BM_NlohmannParseText(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto doc = nlohmann::json::parse(f.text);
    benchmark::DoNotOptimize(doc);
  });
}

// The text of the project, as the write produces it.
void BM_ProjectWriteText(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto text = f.project.to_pretty_json();
    if (!text) state.SkipWithError("project does not write");
    benchmark::DoNotOptimize(text);
  });
}

void BM_NlohmannDump(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    auto text = f.document.dump(2);
    benchmark::DoNotOptimize(text);
  });
}

// The whole write: the text, the check that it loads again, the temporary
// file written, flushed and renamed over the project file.
void BM_ProjectWrite(benchmark::State& state) {
  measure(state, [&](Fixture& f) {
    if (auto written = f.project.write(f.folder); !written) state.SkipWithError(written.error().display().c_str());
  });
}

BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectWriteText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectWrite)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
