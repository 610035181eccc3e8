#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/log/capture.h"

namespace rix::enc_ffmpeg::video::h264 {
namespace {
using media_core::testing::ScopedEnv;

VideoInfo info(std::uint32_t w, std::uint32_t h, int num, int den = 1) {
  return {AV_PIX_FMT_NV12, w, h, {1, 1000000}, {num, den}};
}

std::vector<std::string> names(const std::vector<Candidate>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.emplace_back(x.encoder->name);
  return out;
}

const std::vector<std::string> kHwFirst = {"h264_nvenc", "libx264"};

TEST(H264Options, KeyframeIntervalIsTwiceTheRate) {
  const std::pair<media_info::Rational, const char*> cases[] = {
      {{30, 1}, "60"}, {{30000, 1001}, "60"}, {{24000, 1001}, "48"}, {{0, 1}, "1"}, {{25, 0}, "50"}};
  for (const auto& [rate, want] : cases) EXPECT_EQ(keyframe_interval(rate), want) << rate.num << "/" << rate.den;
}

TEST(H264Options, ForceSoftwareAcceptsOnlyTrueWords) {
  const std::pair<const char*, bool> cases[] = {{"1", true},  {"TRUE", true}, {"On", true},     {"yes", true},
                                                {"2", false}, {"", false},    {"false", false}, {nullptr, false}};
  for (const auto& [value, want] : cases) {
    ScopedEnv env(kForceSoftwareEnv, value);
    EXPECT_EQ(force_software_encoder(), want) << (value ? value : "unset");
    EXPECT_EQ(
        names(encoder_candidates(info(1920, 1080, 30), H264Preset::Medium, kHwFirst, false, std::nullopt)).front(),
        want ? "libx264" : "h264_nvenc");
  }
}

TEST(H264Options, HardwareCapabilityLimits) {
  ScopedEnv env(kForceSoftwareEnv, nullptr);
  struct Case {
    std::uint32_t w, h;
    int fps;
    bool export_mode;
    H264Preset preset;
    bool want;
  };
  const Case cases[] = {
      {3840, 2160, 50, false, H264Preset::Medium, true},       {3840, 2160, 48, false, H264Preset::Medium, false},
      {3840, 2160, 50, true, H264Preset::Medium, false},       {1920, 1080, 171, false, H264Preset::Medium, false},
      {1920, 1080, 172, false, H264Preset::Medium, true},      {640, 480, 30, false, H264Preset::HighThroughput, true},
      {640, 480, 30, true, H264Preset::HighThroughput, false}, {2560, 1440, 140, false, H264Preset::Medium, true},
      {2560, 1440, 139, false, H264Preset::Medium, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exceeds_hardware_capability(info(c.w, c.h, c.fps), c.preset, c.export_mode), c.want)
        << c.w << "x" << c.h << "@" << c.fps;
  log::ScopedCapture cap;
  exceeds_hardware_capability(info(3840, 2160, 60), H264Preset::Medium, false);
  auto e = cap->find("Target FPS exceeds VideoToolbox capability, using software encoder");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<double>(*e->field("hw_max_fps")), 55.0);
}

TEST(H264Options, CandidateListsAndOptions) {
  ScopedEnv env(kForceSoftwareEnv, nullptr);
  // CRF: libx264 only, whatever the list and mode.
  auto crf = encoder_candidates(info(1280, 720, 30), H264Preset::Medium, kHwFirst, true, 23);
  ASSERT_EQ(names(crf), std::vector<std::string>{"libx264"});
  EXPECT_EQ(crf[0].options.entries(),
            (std::vector<std::pair<std::string, std::string>>{
                {"preset", "slow"}, {"crf", "23"}, {"pix_fmt", "yuv420p"}, {"g", "60"}, {"keyint_min", "60"}}));
  // A 4K60 recording: software, real-time preset word and zerolatency.
  auto live = encoder_candidates(info(3840, 2160, 60), H264Preset::Slow, kHwFirst, false, std::nullopt);
  ASSERT_EQ(names(live), std::vector<std::string>{"libx264"});
  EXPECT_EQ(live[0].options.entries(),
            (std::vector<std::pair<std::string, std::string>>{
                {"preset", "veryfast"}, {"tune", "zerolatency"}, {"g", "120"}, {"keyint_min", "120"}}));
  auto fast = encoder_candidates(info(640, 480, 30), H264Preset::HighThroughput, kHwFirst, false, std::nullopt);
  EXPECT_STREQ(fast[0].options.get("preset"), "ultrafast");
  // The same export keeps the hardware encoder first.
  auto exp = encoder_candidates(info(3840, 2160, 60), H264Preset::HighThroughput, kHwFirst, true, std::nullopt);
  ASSERT_EQ(names(exp), kHwFirst);
  EXPECT_STREQ(exp[0].options.get("tune"), "hq");
  EXPECT_STREQ(exp[1].options.get("preset"), "veryfast");
  EXPECT_STREQ(exp[1].options.get("bf"), "0");
  EXPECT_EQ(exp[1].options.get("threads"), std::to_string(online_processors(4)));
  // Unknown names are skipped; an empty list gives nothing.
  EXPECT_EQ(names(encoder_candidates(info(640, 480, 30), H264Preset::Medium,
                                     std::vector<std::string>{"h264_mf", "no_such", "libx264"}, false, std::nullopt)),
            std::vector<std::string>{"libx264"});
  EXPECT_TRUE(
      encoder_candidates(info(640, 480, 30), H264Preset::Medium, std::vector<std::string>{}, false, std::nullopt)
          .empty());
  EXPECT_STREQ(encoder_candidates(info(640, 480, 0), H264Preset::Medium, std::nullopt, false, std::nullopt)
                   .back()
                   .options.get("g"),
               "1");
}

TEST(H264Options, DefaultListPutsTheHardwareEncoderFirstOnlyWithARenderNode) {
  EXPECT_EQ(default_encoder_names(true), (std::vector<std::string>{"h264_vaapi", "libx264"}));
  EXPECT_EQ(default_encoder_names(false), (std::vector<std::string>{"libx264"}));
}

}  // namespace
}  // namespace rix::enc_ffmpeg::video::h264
