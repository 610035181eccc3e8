#pragma once
// JSON form of the audio settings: every key may be missing and takes the
// record's default.

#include <array>
#include <string_view>

#include "rix/json/json.h"
#include "rix/project/audio_settings.h"

namespace rix::json {

template <>
struct Describe<project::VoiceIsolation> {
  static constexpr std::string_view name = "VoiceIsolation";
  static constexpr std::array<std::string_view, 3> names = {"light", "balanced", "strong"};
};
RIX_JSON_COMPILED_CODEC(project::VoiceIsolation);

template <>
struct Describe<project::StereoMode> {
  static constexpr std::string_view name = "StereoMode";
  static constexpr std::array<std::string_view, 3> names = {"stereo", "monoL", "monoR"};
};
RIX_JSON_COMPILED_CODEC(project::StereoMode);

template <>
struct Describe<project::AudioConfiguration> {
  using T = project::AudioConfiguration;
  static constexpr std::string_view name = "AudioConfiguration";
  static constexpr auto fields = std::tuple{
      field("mute", &T::mute).or_default(),
      field("improve", &T::improve).or_default(),
      field("isolation", &T::isolation).or_default(),
      field("micVolumeDb", &T::mic_volume_db).or_default(),
      field("micStereoMode", &T::mic_stereo_mode).or_default(),
      field("systemVolumeDb", &T::system_volume_db).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::AudioConfiguration);

}  // namespace rix::json
