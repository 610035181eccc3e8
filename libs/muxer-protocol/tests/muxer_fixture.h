#pragma once
// Helpers of the tests that feed a real H.264 encode to the muxer child (here
// and in the recorder's client tests): the video configuration an encoder
// announces, and a child's output folder laid end to end as one file.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::muxer_protocol::testing {

inline VideoConfig config_of(const enc_ffmpeg::video::h264_packet::H264PacketEncoder& enc) {
  const AVCodecContext& c = *enc.encoder;
  return {std::string(wire_codec_name(enc.encoder_name)),
          static_cast<std::uint32_t>(c.width),
          static_cast<std::uint32_t>(c.height),
          c.framerate.num,
          c.framerate.den,
          c.time_base.num,
          c.time_base.den,
          std::vector<std::uint8_t>(c.extradata, c.extradata + c.extradata_size),
          1000};
}

// init.mp4 and the media segments in order, as one file.
inline std::filesystem::path joined(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> segments;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".m4s") segments.push_back(e.path());
  std::sort(segments.begin(), segments.end());
  const std::filesystem::path out = folder / "joined.mp4";
  std::ofstream o(out, std::ios::binary);
  segments.insert(segments.begin(), folder / "init.mp4");
  for (const auto& p : segments) {
    std::ifstream in(p, std::ios::binary);
    o << in.rdbuf();
  }
  return out;
}

}  // namespace rix::muxer_protocol::testing
