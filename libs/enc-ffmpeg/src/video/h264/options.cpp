// Which FFmpeg encoders to try for an H.264 build, in which order, and with
// which options; and whether the hardware encoder is expected to keep up.

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/log/log.h"

namespace rix::enc_ffmpeg::video::h264 {
namespace {

using Options = std::vector<std::pair<const char*, std::string>>;

Options libx264_options(H264Preset preset, bool export_mode, std::optional<std::uint8_t> crf, const std::string& gop) {
  if (crf)
    return {{"preset", "slow"}, {"crf", std::to_string(*crf)}, {"pix_fmt", "yuv420p"}, {"g", gop}, {"keyint_min", gop}};
  if (!export_mode) {
    const bool fast = preset == H264Preset::Ultrafast || preset == H264Preset::HighThroughput;
    return {{"preset", fast ? "ultrafast" : "veryfast"}, {"tune", "zerolatency"}, {"g", gop}, {"keyint_min", gop}};
  }
  Options o;
  switch (preset) {
    case H264Preset::Slow: o = {{"preset", "slow"}}; break;
    case H264Preset::Medium: o = {{"preset", "medium"}}; break;
    case H264Preset::Ultrafast:
    case H264Preset::HighThroughput:
      o = {{"preset", "veryfast"},
           {"threads", std::to_string(online_processors(4))},
           {"bf", "0"},
           {"rc-lookahead", "10"},
           {"b-adapt", "0"},
           {"aq-mode", "1"},
           {"ref", "2"},
           {"subme", "2"},
           {"trellis", "0"}};
      break;
  }
  o.emplace_back("g", gop);
  o.emplace_back("keyint_min", gop);
  return o;
}

Options options_for(const std::string& name, H264Preset preset, bool export_mode, std::optional<std::uint8_t> crf,
                    const std::string& gop) {
  if (name == "libx264") return libx264_options(preset, export_mode, crf, gop);
  // The hardware encoder of this platform: profile only; its own rate control.
  if (name == "h264_vaapi") return {{"profile", "main"}, {"g", gop}};
  if (name == "h264_videotoolbox") {
    if (!export_mode) return {{"realtime", "true"}, {"prio_speed", "true"}, {"profile", "main"}};
    return {{"realtime", "false"}, {"profile", "main"}, {"allow_sw", "0"}};
  }
  if (name == "h264_nvenc") {
    if (!export_mode)
      return {{"preset", "p4"}, {"tune", "ll"}, {"rc", "vbr"}, {"spatial-aq", "1"}, {"temporal-aq", "1"}, {"g", gop}};
    return {{"preset", "p5"},     {"tune", "hq"},           {"rc", "vbr"}, {"spatial-aq", "1"},
            {"temporal-aq", "1"}, {"b_ref_mode", "middle"}, {"g", gop}};
  }
  if (name == "h264_qsv") {
    if (!export_mode) return {{"preset", "faster"}, {"look_ahead", "1"}, {"g", gop}};
    return {{"preset", "medium"}, {"look_ahead", "1"}, {"look_ahead_depth", "20"}, {"g", gop}};
  }
  if (name == "h264_amf") {
    if (!export_mode) return {{"quality", "balanced"}, {"rc", "vbr_latency"}, {"g", gop}};
    return {{"quality", "quality"}, {"rc", "vbr_peak"}, {"g", gop}};
  }
  if (name == "h264_mf") {
    if (!export_mode) return {{"hw_encoding", "true"}, {"scenario", "4"}, {"quality", "1"}, {"g", gop}};
    return {{"hw_encoding", "true"}, {"scenario", "0"}, {"quality", "0"}, {"g", gop}};
  }
  return {};
}

}  // namespace

const char* preset_name(H264Preset preset) {
  switch (preset) {
    case H264Preset::Slow: return "Slow";
    case H264Preset::Medium: return "Medium";
    case H264Preset::Ultrafast: return "Ultrafast";
    case H264Preset::HighThroughput: return "HighThroughput";
  }
  return "Medium";
}

std::string keyframe_interval(media_info::Rational frame_rate) {
  const double fps =
      static_cast<double>(frame_rate.num) / static_cast<double>(frame_rate.den == 0 ? 1 : frame_rate.den);
  double gop = std::round(fps * 2.0);
  if (!(gop >= 1.0)) gop = 1.0;
  if (gop > static_cast<double>(INT32_MAX)) gop = static_cast<double>(INT32_MAX);
  return std::to_string(static_cast<std::int64_t>(gop));
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

std::vector<std::string> default_encoder_names(bool render_node) {
  if (render_node) return {kHardwareEncoder, kSoftwareEncoder};
  return {kSoftwareEncoder};
}

bool force_software_encoder() {
  const char* v = std::getenv(kForceSoftwareEnv);
  if (v == nullptr) return false;
  std::string s(v);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

bool exceeds_hardware_capability(const VideoInfo& input, H264Preset preset, bool export_mode) {
  if (export_mode) return false;
  if (preset == H264Preset::HighThroughput) return true;
  const double fps = static_cast<double>(input.frame_rate.num) /
                     static_cast<double>(input.frame_rate.den < 2 ? 1 : input.frame_rate.den);
  const double pixels = static_cast<double>(input.width) * static_cast<double>(input.height);
  double max_fps = 0;
  if (pixels >= 8'294'400.0)
    max_fps = 55.0;
  else if (pixels <= 2'073'600.0)
    max_fps = 190.0;
  else
    max_fps = 190.0 - 135.0 * (pixels - 2'073'600.0) / 6'220'800.0;
  if (fps > 0.9 * max_fps) {
    rix::log::debug(kLogTarget, "Target FPS exceeds VideoToolbox capability, using software encoder",
                    {{"width", input.width}, {"height", input.height}, {"target_fps", fps}, {"hw_max_fps", max_fps}});
    return true;
  }
  return false;
}

std::vector<Candidate> encoder_candidates(const VideoInfo& input, H264Preset preset,
                                          const std::optional<std::vector<std::string>>& encoders, bool export_mode,
                                          std::optional<std::uint8_t> crf) {
  const std::string gop = keyframe_interval(input.frame_rate);
  std::vector<std::string> names;
  if (crf || force_software_encoder() || exceeds_hardware_capability(input, preset, export_mode))
    names = {kSoftwareEncoder};
  else if (encoders)
    names = *encoders;
  else
    names = default_encoder_names(has_render_node());

  std::vector<Candidate> out;
  for (const auto& name : names) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr) continue;
    Candidate c{codec, {}};
    for (const auto& [k, v] : options_for(name, preset, export_mode, crf, gop)) c.options.set(k, v);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace rix::enc_ffmpeg::video::h264
