#pragma once
// Test media made by the ffmpeg program, the ffmpeg program's framemd5 of a
// file, and the same digest of our decoded frames.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "rix/decoder/decoded_frame.h"

namespace rix::decoder::testing {

inline bool run_ffmpeg(const std::string& args) {
  return std::system(fmt::format("ffmpeg -nostdin -hide_banner -loglevel error -y {}", args).c_str()) == 0;
}

// Runs a command and returns its standard output.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The per-frame digests the ffmpeg program prints for a file, in order.
inline std::vector<std::string> cli_framemd5(const std::filesystem::path& file, const std::string& extra = "") {
  const std::string text = command_output(fmt::format(
      "ffmpeg -nostdin -hide_banner -loglevel error -i \"{}\" -map 0:v:0 {} -f framemd5 -", file.string(), extra));
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
    auto& s = out.back();
    s.erase(0, s.find_first_not_of(' '));
  }
  return out;
}

inline std::string md5_hex(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), bytes.size());
  std::string s;
  for (auto b : digest) s += fmt::format("{:02x}", b);
  return s;
}

// The visible bytes of a frame packed as framemd5 packs them.
inline std::vector<std::uint8_t> packed_frame(const AVFrame& f) {
  const auto fmt_ = static_cast<AVPixelFormat>(f.format);
  const int size = av_image_get_buffer_size(fmt_, f.width, f.height, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  av_image_copy_to_buffer(out.data(), size, f.data, f.linesize, fmt_, f.width, f.height, 1);
  return out;
}

inline std::vector<std::uint8_t> packed_frame(const DecodedFrame& f) {
  std::vector<std::uint8_t> out;
  const std::size_t w = f.width(), h = f.height(), cw = (w + 1) / 2, ch = f.chroma_rows();
  auto rows = [&](ByteSpan plane, std::size_t stride, std::size_t n, std::size_t bytes) {
    for (std::size_t y = 0; y < n; ++y)
      out.insert(out.end(), plane.begin() + static_cast<std::ptrdiff_t>(y * stride),
                 plane.begin() + static_cast<std::ptrdiff_t>(y * stride + bytes));
  };
  switch (f.format()) {
    case PixelFormat::Rgba: rows(f.cpu_data(), f.y_stride(), h, w * 4); break;
    case PixelFormat::Nv12:
      rows(*f.y_plane(), f.y_stride(), h, w);
      rows(*f.uv_plane(), f.uv_stride(), ch, cw * 2);
      break;
    case PixelFormat::Yuv420p:
      rows(*f.y_plane(), f.y_stride(), h, w);
      rows(*f.u_plane(), f.uv_stride(), ch, cw);
      rows(*f.v_plane(), f.uv_stride(), ch, cw);
      break;
  }
  return out;
}

// The first bytes of a file followed by the others, as one file.
inline void concatenate(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out) {
  std::ofstream o(out, std::ios::binary);
  for (const auto& p : parts) {
    std::ifstream i(p, std::ios::binary);
    o << i.rdbuf();
  }
}

}  // namespace rix::decoder::testing
