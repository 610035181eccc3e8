#pragma once
// The project's audio settings: mix levels and voice treatment.

namespace rix::project {

// Strength of the voice enhancement.
enum class VoiceIsolation { Light, Balanced, Strong };

// How the microphone's channels are used.
enum class StereoMode { Stereo, MonoL, MonoR };

struct AudioConfiguration {
  bool mute = false;
  bool improve = false;  // voice enhancement of the microphone
  VoiceIsolation isolation = VoiceIsolation::Balanced;
  float mic_volume_db = 0;
  StereoMode mic_stereo_mode = StereoMode::Stereo;
  float system_volume_db = 0;

  bool operator==(const AudioConfiguration&) const = default;
};

// The microphone level at or below which voice enhancement never runs.
inline constexpr float kVoiceEnhancementFloorDb = -30.0F;

// Whether the audio renderer runs the voice enhancement: asked for, not
// muted, and the microphone above the floor.
constexpr bool voice_enhancement_active(const AudioConfiguration& audio) {
  return audio.improve && !audio.mute && audio.mic_volume_db > kVoiceEnhancementFloorDb;
}

}  // namespace rix::project
