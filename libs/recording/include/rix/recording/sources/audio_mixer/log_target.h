#pragma once
// The log target of every line the audio mixer writes.

#include <string_view>

namespace rix::recording::sources::audio_mixer {

inline constexpr std::string_view kLogTarget = "rix_recording::sources::audio_mixer";

}  // namespace rix::recording::sources::audio_mixer
