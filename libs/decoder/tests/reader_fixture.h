#pragma once
// Test media for the asset-reader decoder: videos made with the ffmpeg
// program, the per-frame digests the ffmpeg program computes for them
// (framemd5), and the same digest of a decoded frame of ours.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "rix/decoder/decoded_frame.h"
#include "rix/test_support/temp_folder.h"

namespace rix::decoder::testing {

inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Encodes a test pattern; `extra` goes before the output name.
inline std::filesystem::path make_video(const rix::testing::TempFolder& dir, const std::string& name,
                                        const std::string& source, const std::string& extra) {
  const auto path = dir / name;
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + extra + " '" + path.string() + "' 2>&1";
  const std::string out = run_capture(cmd);
  EXPECT_TRUE(std::filesystem::exists(path)) << cmd << "\n" << out;
  return path;
}

struct ReferenceFrame {
  double time = 0.0;  // presentation time in seconds
  std::string md5;
};

// Every frame of the file as the ffmpeg program decodes it (no frame
// dropped or duplicated), in presentation order, as 4:2:0 planar bytes.
inline std::vector<ReferenceFrame> framemd5(const std::filesystem::path& path) {
  const std::string out = run_capture("ffmpeg -nostdin -v error -i '" + path.string() +
                                      "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>&1");
  std::vector<ReferenceFrame> frames;
  long num = 1, den = 1;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#tb 0:", 0) == 0) {
      std::sscanf(line.c_str(), "#tb 0: %ld/%ld", &num, &den);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    long long stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
    char md5[64] = {};
    if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, %63s", &stream, &dts, &pts, &duration, &size, md5) ==
        6)
      frames.push_back({static_cast<double>(pts) * static_cast<double>(num) / static_cast<double>(den), md5});
  }
  return frames;
}

// The digest of a frame as 4:2:0 planar bytes with tight rows (Y, then
// ⌈w/2⌉ × ⌈h/2⌉ of U and of V), as framemd5 hashes yuv420p.
inline std::string frame_md5(const DecodedFrame& f) {
  const std::size_t w = f.width(), h = f.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<std::uint8_t> bytes;
  auto y = f.y_plane();
  auto uv = f.uv_plane();
  if (!y || !uv || uv->size() < ch * f.uv_stride() || f.format() != PixelFormat::Nv12) return "not-nv12";
  for (std::size_t r = 0; r < h; ++r) {
    auto row = y->subspan(r * f.y_stride(), w);
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  for (std::size_t plane = 0; plane < 2; ++plane)
    for (std::size_t r = 0; r < ch; ++r)
      for (std::size_t x = 0; x < cw; ++x) bytes.push_back((*uv)[r * f.uv_stride() + 2 * x + plane]);
  std::uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : digest) {
    s += hex[static_cast<std::size_t>(b) >> 4];
    s += hex[static_cast<std::size_t>(b) & 15];
  }
  return s;
}

// The reference frame shown at `time`: the last one whose presentation time
// is not after it.
inline std::size_t frame_shown_at(const std::vector<ReferenceFrame>& frames, double time) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].time <= time + 1e-9) shown = i;
  return shown;
}

}  // namespace rix::decoder::testing
