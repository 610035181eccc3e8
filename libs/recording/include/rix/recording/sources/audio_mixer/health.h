#pragma once
// The mixer's two health reports. (Placeholder until the pipeline's health
// events land: a callback taking the kind name, source and milliseconds.)

#include <cstdint>
#include <functional>
#include <string>

namespace rix::recording::sources::audio_mixer {

using HealthSender = std::function<void(const std::string& kind, const std::string& source, uint64_t ms)>;

inline void emit_pipeline_stalled(const HealthSender& tx, std::string source, uint64_t waited_ms) {
  tx("pipeline_stalled", source, waited_ms);
}
inline void emit_source_audio_reset(const HealthSender& tx, std::string source, uint64_t starvation_ms) {
  tx("source_audio_reset", source, starvation_ms);
}

}  // namespace rix::recording::sources::audio_mixer
