#pragma once
// Media for the decoding tests, generated with the ffmpeg command line into a
// temporary folder: tones of a given rate, channel count and length, files
// without audio, and a fragmented (DASH) audio track.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "rix/test_support/temp_folder.h"

namespace rix::audio::testing {

using TempDir = rix::testing::TempFolder;

inline bool run_ffmpeg(const std::string& args) {
  return std::system(fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -y {}", args).c_str()) == 0;
}

// A sine tone of `seconds` at `rate` with `channels` channels, encoded with
// `codec` (the container follows the file name).
inline std::filesystem::path tone(const std::filesystem::path& dir, const std::string& name, double seconds, int rate,
                                  int channels, const std::string& codec = "pcm_s16le", int frequency = 440) {
  const auto path = dir / name;
  if (!run_ffmpeg(fmt::format("-f lavfi -i sine=frequency={}:sample_rate={}:duration={} -ac {} -c:a {} \"{}\"",
                              frequency, rate, seconds, channels, codec, path.string())))
    return {};
  return path;
}

// A short video without audio.
inline std::filesystem::path video_only(const std::filesystem::path& dir) {
  const auto path = dir / "video.mp4";
  if (!run_ffmpeg(fmt::format("-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -c:v libx264 -preset ultrafast \"{}\"",
                              path.string())))
    return {};
  return path;
}

// A 48 kHz stereo AAC track written as DASH fragments into `dir`: the init
// segment then the media segments, relative to `dir`, in order.
inline std::vector<std::filesystem::path> fragments(const std::filesystem::path& dir, double seconds) {
  std::filesystem::create_directories(dir);
  if (!run_ffmpeg(fmt::format("-f lavfi -i sine=frequency=440:sample_rate=48000:duration={} -ac 2 -c:a aac "
                              "-f dash -seg_duration 1 -use_template 1 -use_timeline 0 -init_seg_name init.mp4 "
                              "-media_seg_name 'segment_$Number%03d$.m4s' \"{}\"",
                              seconds, (dir / "manifest.mpd").string())))
    return {};
  std::vector<std::filesystem::path> list{"init.mp4"};
  for (int n = 1; std::filesystem::exists(dir / fmt::format("segment_{:03}.m4s", n)); ++n)
    list.emplace_back(fmt::format("segment_{:03}.m4s", n));
  return list;
}

}  // namespace rix::audio::testing
