#pragma once
// Test media of the voice tests: audio made by the ffmpeg command line (tones,
// noise) and by espeak-ng (speech), decoded to 48 kHz float; FFmpeg's own
// loudness reading of the same samples; and sample sources over a buffer.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/audio/renderer.h"

namespace rix::audio::testing {

// Runs a shell command; its stdout and stderr together.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

inline std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

inline void write_floats(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// Decodes an input (a file, or "-f lavfi -i <graph>" arguments) to 48 kHz
// float with `channels` channels.
inline std::vector<float> ffmpeg_decode(const TempDir& dir, const std::string& input_args, int channels) {
  const auto raw = dir.path() / "decoded.f32";
  int status = 0;
  const std::string log =
      run(fmt::format("ffmpeg -nostdin -hide_banner -loglevel error -y {} -ac {} -ar 48000 -f f32le '{}'", input_args,
                      channels, raw.string()),
          &status);
  EXPECT_EQ(status, 0) << log;
  return read_floats(raw);
}

// A tone, noise or other lavfi source rendered by FFmpeg.
inline std::vector<float> lavfi(const TempDir& dir, const std::string& graph, int channels) {
  return ffmpeg_decode(dir, fmt::format("-f lavfi -i '{}'", graph), channels);
}

// Speech by espeak-ng, decoded by FFmpeg, at `gain_db` relative to as spoken.
inline std::vector<float> speech(const TempDir& dir, int channels, double gain_db = 0.0) {
  const auto wav = dir.path() / "speech.wav";
  int status = 0;
  const std::string log = run(
      fmt::format(
          "espeak-ng -s 150 -w '{}' 'The quick brown fox jumps over the lazy dog. Recording a voice in a quiet room, "
          "then playing it back to check the level of every word.'",
          wav.string()),
      &status);
  EXPECT_EQ(status, 0) << log;
  return ffmpeg_decode(dir, fmt::format("-i '{}' -af volume={}dB", wav.string(), gain_db), channels);
}

// FFmpeg's own integrated loudness (its ebur128 summary) of the samples.
inline std::optional<double> reference_loudness(const TempDir& dir, const std::vector<float>& samples, int channels) {
  const auto raw = dir.path() / "reference.f32";
  write_floats(raw, samples);
  const std::string log = run(fmt::format(
      "ffmpeg -nostdin -hide_banner -f f32le -ar 48000 -ac {} -i '{}' -af ebur128 -f null -", channels, raw.string()));
  std::smatch m;
  static const std::regex summary(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
  if (!std::regex_search(log, m, summary)) return std::nullopt;
  return std::stod(m[1].str());
}

inline double rms_db(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

// A whole buffer as a sample source. With `slices` off it answers single
// samples only, as a source split into chunks does at chunk edges. It notes
// where each run of contiguous reads began (in frames).
class BufferSource : public AudioSampleSource {
 public:
  BufferSource(std::vector<float> samples, std::uint16_t channels, bool slices = true)
      : samples_(std::move(samples)), channels_(channels), slices_(slices) {}

  const float* sample(std::uint64_t index) const override {
    note(index, index + 1);
    return index < samples_.size() ? &samples_[index] : nullptr;
  }
  std::optional<std::span<const float>> sample_slice(std::uint64_t start, std::uint64_t end) const override {
    if (!slices_ || start > end || end > samples_.size()) return std::nullopt;
    note(start, end);
    return std::span<const float>(samples_.data() + start, end - start);
  }

  const std::vector<float>& samples() const { return samples_; }
  std::uint64_t frames() const { return samples_.size() / channels_; }
  // First frames of each run of contiguous reads, in order.
  const std::vector<std::uint64_t>& run_starts() const { return run_starts_; }

 private:
  void note(std::uint64_t start, std::uint64_t end) const {
    if (start != last_end_) run_starts_.push_back(start / channels_);
    last_end_ = end;
  }
  std::vector<float> samples_;
  std::uint16_t channels_;
  bool slices_;
  mutable std::uint64_t last_end_ = UINT64_MAX;
  mutable std::vector<std::uint64_t> run_starts_;
};

}  // namespace rix::audio::testing
