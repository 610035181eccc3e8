#include <gtest/gtest.h>

#include "rix/project/audio_settings.h"
#include "rix/project/audio_settings_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(AudioSettings, MissingKeysTakeTheDefaults) {
  EXPECT_EQ(read_ok<AudioConfiguration>("{}"), AudioConfiguration{});
  EXPECT_EQ(read_ok<AudioConfiguration>("[]"), AudioConfiguration{});
  const auto muted = read_ok<AudioConfiguration>(R"({"mute": true})");
  EXPECT_TRUE(muted.mute);
  EXPECT_EQ(muted.isolation, VoiceIsolation::Balanced);
  EXPECT_EQ(muted.mic_stereo_mode, StereoMode::Stereo);
  EXPECT_EQ(muted.mic_volume_db, 0.0F);
  EXPECT_EQ(muted.system_volume_db, 0.0F);

  const auto full = read_ok<AudioConfiguration>(
      R"({"micStereoMode": "monoR", "isolation": {"strong": null}, "micVolumeDb": -6, "systemVolumeDb": 1.5, "x": [1]})");
  EXPECT_EQ(full.mic_stereo_mode, StereoMode::MonoR);
  EXPECT_EQ(full.isolation, VoiceIsolation::Strong);
  EXPECT_EQ(full.mic_volume_db, -6.0F);
  EXPECT_EQ(full.system_volume_db, 1.5F);
  EXPECT_EQ(read_ok<AudioConfiguration>(R"([false, true, "light"])").isolation, VoiceIsolation::Light);
}

TEST(AudioSettings, ReadErrors) {
  const ErrorCase cases[] = {
      {R"({"micStereoMode": "mono"})",
       "unknown variant `mono`, expected one of `stereo`, `monoL`, `monoR` at line 1 column 24"},
      {R"({"micStereoMode": "monor"})",
       "unknown variant `monor`, expected one of `stereo`, `monoL`, `monoR` at line 1 column 25"},
      {R"({"micStereoMode": 1})", "expected value at line 1 column 19"},
      {R"({"isolation": null})", "expected value at line 1 column 15"},
      {R"({"mute": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"micVolumeDb": "0"})", "invalid type: string \"0\", expected f32 at line 1 column 19"},
      {R"({"mute": true, "mute": true})", "duplicate field `mute` at line 1 column 21"},
      {"[false, false, \"balanced\", 0, \"stereo\", 0, true]", "trailing characters at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<AudioConfiguration>(c.text), c.error) << c.text;
}

TEST(AudioSettings, VoiceEnhancementNeedsImproveUnmutedAndAMicAboveMinus30) {
  struct Case {
    bool improve;
    bool mute;
    float mic_db;
    bool active;
  };
  const Case cases[] = {
      {true, false, 0, true},    {true, false, -29.9F, true}, {true, false, -30, false},
      {true, false, -45, false}, {true, true, 0, false},      {false, false, 0, false},
  };
  for (const auto& c : cases) {
    AudioConfiguration a;
    a.improve = c.improve;
    a.mute = c.mute;
    a.mic_volume_db = c.mic_db;
    EXPECT_EQ(voice_enhancement_active(a), c.active) << c.improve << c.mute << c.mic_db;
  }
}

TEST(AudioSettings, WritesEveryKeyInOrder) {
  AudioConfiguration a;
  a.improve = true;
  a.isolation = VoiceIsolation::Strong;
  a.mic_volume_db = -3.5F;
  a.mic_stereo_mode = StereoMode::MonoL;
  a.system_volume_db = 0.1F;
  EXPECT_EQ(written(a), R"({
  "mute": false,
  "improve": true,
  "isolation": "strong",
  "micVolumeDb": -3.5,
  "micStereoMode": "monoL",
  "systemVolumeDb": 0.1
})");
  EXPECT_EQ(read_ok<AudioConfiguration>(written(a)), a);
}
