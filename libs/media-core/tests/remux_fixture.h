#pragma once
// Test media made by the ffmpeg program: short H.264/AAC files, audio-only
// files and fragmented-MP4 segment folders, each a few seconds at most.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media_fixture.h"

namespace rix::media_core::testing {

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool run_ffmpeg(const std::string& args) {
  return std::system(fmt::format("ffmpeg -nostdin -hide_banner -loglevel error -y {}", args).c_str()) == 0;
}

inline const char* kVideoSource = "-f lavfi -i testsrc=size=320x240:rate=30";
inline const char* kAudioSource = "-f lavfi -i sine=frequency=440:sample_rate=48000";

// H.264 at 30 fps with a keyframe every 15 frames, optionally with AAC audio.
inline bool make_video(const std::filesystem::path& out, double seconds, bool with_audio) {
  return run_ffmpeg(fmt::format("{} {} -t {} -c:v libx264 -preset ultrafast -g 15 -pix_fmt yuv420p {} \"{}\"",
                                kVideoSource, with_audio ? kAudioSource : "", seconds,
                                with_audio ? "-c:a aac -shortest" : "", out.string()));
}

inline bool make_audio(const std::filesystem::path& out, double seconds) {
  return run_ffmpeg(fmt::format("{} -t {} -c:a aac \"{}\"", kAudioSource, seconds, out.string()));
}

// A segmented folder: init.mp4 and segment_NNN.m4s of about 0.5 s each.
inline std::vector<std::filesystem::path> make_segments(const std::filesystem::path& dir, double seconds,
                                                        bool with_audio) {
  std::filesystem::create_directories(dir);
  const bool ok = run_ffmpeg(
      fmt::format("{} {} -t {} -c:v libx264 -preset ultrafast -g 15 -pix_fmt yuv420p {} -f dash -seg_duration 0.5 "
                  "-use_template 1 -use_timeline 0 -init_seg_name init.mp4 -media_seg_name 'segment_$Number%03d$.m4s' "
                  "\"{}\"",
                  kVideoSource, with_audio ? kAudioSource : "", seconds, with_audio ? "-c:a aac -shortest" : "",
                  (dir / "dash_manifest.mpd").string()));
  std::vector<std::filesystem::path> segs;
  if (!ok) return segs;
  for (int n = 1; std::filesystem::exists(dir / fmt::format("segment_{:03}.m4s", n)); ++n)
    segs.push_back(dir / fmt::format("segment_{:03}.m4s", n));
  return segs;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::size_t video_frames(const std::filesystem::path& p) {
  for (const auto& s : read_back(p))
    if (s.type == AVMEDIA_TYPE_VIDEO) return s.frame_pts.size();
  return 0;
}

}  // namespace rix::media_core::testing
