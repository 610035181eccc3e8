#pragma once
// Fixtures of the muxer child's tests: small shell programs that stand in for
// a misbehaving child, a log capture, a real H.264 encode of generated frames
// and the ffmpeg/ffprobe programs that read back what the real child wrote.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "muxer_fixture.h"
#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/log/log.h"
#include "../support/log_capture.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::recording::output_pipeline::oop_muxer::testing {

namespace fs = std::filesystem;
using rix::recording::testing::LogGuard;

// An executable shell script in `folder`.
inline fs::path write_script(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr int kFps = 30;

inline enc_ffmpeg::video::h264_packet::H264PacketEncoder make_encoder(int width = kWidth, int height = kHeight,
                                                                      float bpp = 0.1F) {
  enc_ffmpeg::video::h264::H264EncoderBuilder b;
  b.with_input({AV_PIX_FMT_YUV420P,
                static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(height),
                {1, kFps},
                {kFps, 1}})
      .with_bpp(bpp)
      .with_preset(enc_ffmpeg::video::h264::H264Preset::Ultrafast)
      .with_encoders({"libx264"});
  auto enc = b.build_standalone();
  EXPECT_TRUE(enc) << enc.error().display();
  return std::move(*enc);
}

using muxer_protocol::testing::joined;
inline muxer_protocol::VideoConfig video_config_of(const enc_ffmpeg::video::h264_packet::H264PacketEncoder& enc) {
  return muxer_protocol::testing::config_of(enc);
}

// A frame of noise: its packets stay large, so the child's 1 MiB input
// buffer reaches the pipe every few frames.
inline media_core::FramePtr make_noise_frame(int width, int height, std::uint32_t seed) {
  media_core::FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  av_frame_get_buffer(f.get(), 32);
  std::uint32_t x = seed * 2654435761u + 1;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : height / 2;
    for (int y = 0; y < rows; ++y)
      for (int i = 0; i < f->linesize[p]; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        f->data[p][y * f->linesize[p] + i] = static_cast<std::uint8_t>(x);
      }
  }
  return f;
}

// Runs a command and returns its standard output and exit status.
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

// What ffmpeg and ffprobe make of a file: whether every frame decodes
// without an error, the frames decoded, and the key flag of each in order.
struct Playback {
  bool decodes_cleanly = false;
  std::string errors;
  std::vector<bool> key_frames;
};
inline Playback play(const fs::path& file) {
  Playback p;
  // Every frame as it is (no frame-rate conversion by the CLI).
  const auto decode =
      run_command("ffmpeg -nostdin -v error -xerror -i '" + file.string() + "' -fps_mode passthrough -f null - 2>&1");
  p.decodes_cleanly = decode.status == 0 && decode.output.empty();
  p.errors = decode.output;
  const auto frames = run_command("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
                                  file.string() + "'");
  std::size_t start = 0;
  while (start < frames.output.size()) {
    const auto end = frames.output.find('\n', start);
    const std::string line = frames.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) p.key_frames.push_back(line.rfind('1', 0) == 0);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return p;
}

// Whether the decoding timestamps of the first video stream's packets rise
// strictly, as ffprobe reads them from the file.
inline bool video_dts_strictly_increasing(const fs::path& file) {
  const auto r =
      run_command("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 '" + file.string() + "'");
  std::int64_t last = INT64_MIN;
  std::size_t start = 0;
  std::size_t count = 0;
  while (start < r.output.size()) {
    const auto end = r.output.find('\n', start);
    const std::string line = r.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line != "N/A") {
      const std::int64_t dts = std::stoll(line);
      if (dts <= last) return false;
      last = dts;
      ++count;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return count > 0;
}

}  // namespace rix::recording::output_pipeline::oop_muxer::testing
