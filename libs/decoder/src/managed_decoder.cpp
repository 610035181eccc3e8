#include "rix/decoder/managed_decoder.h"

namespace rix::decoder {

Result<ManagedVideoTrackInput, std::string> make_managed_track_input(
    media_core::relocatable_source::RelocatableSource source, std::vector<std::filesystem::path> paths) {
  const std::string refused = "Track requires ordered source-relative paths";
  if (paths.empty()) return std::unexpected(refused);
  for (const auto& p : paths) {
    if (p.empty() || p.has_root_path()) return std::unexpected(refused);
    for (const auto& part : p) {
      const std::string s = part.string();
      if (s.empty() || s == "." || s == ".." || s.find('\\') != std::string::npos || s.find(':') != std::string::npos)
        return std::unexpected(refused);
    }
  }
  return ManagedVideoTrackInput{std::move(source), std::move(paths)};
}

Result<SpawnedManagedDecoder, ManagedVideoError> spawn_managed_video_decoder(const std::string& name,
                                                                             ManagedVideoTrackInput input,
                                                                             double start_offset, double fps,
                                                                             bool hw_accel) {
  auto control = ManagedVideoControl::create();
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  auto [ready_tx, ready_rx] = rt::oneshot<Result<DecoderReady, std::string>>();
  ManagedVideoStopHandle stop(tx, control);
  auto started = spawn_ffmpeg_decoder(
      {.name = name, .input = std::move(input), .fps = fps, .hw_accel = hw_accel, .control = control}, std::move(rx),
      std::move(ready_tx));
  if (!started) return std::unexpected(ManagedVideoError::initialization_failed(started.error()));
  return SpawnedManagedDecoder{ManagedVideoDecoder{std::move(tx), std::move(ready_rx), control, start_offset},
                               std::move(stop)};
}

}  // namespace rix::decoder
