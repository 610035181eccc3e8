#pragma once
// Starting one managed decoder: an FFmpeg decoder thread over a track's
// fragment files (source-relative paths under a folder that finalisation may
// move), with its ManagedVideoControl and stop handle.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rix/decoder/ffmpeg_decoder_thread.h"
#include "rix/decoder/managed_control.h"

namespace rix::decoder {

// The paths must be a non-empty list of plain relative names (no root, ".",
// ".." or drive, no "\" or ":"), else "Track requires ordered source-relative
// paths".
Result<ManagedVideoTrackInput, std::string> make_managed_track_input(
    media_core::relocatable_source::RelocatableSource source, std::vector<std::filesystem::path> paths);

struct ManagedVideoDecoder {
  RequestSender sender;
  rt::OneshotReceiver<Result<DecoderReady, std::string>> ready;
  std::shared_ptr<ManagedVideoControl> control;
  double start_offset = 0.0;
};

struct SpawnedManagedDecoder {
  ManagedVideoDecoder decoder;
  ManagedVideoStopHandle stop;
};

Result<SpawnedManagedDecoder, ManagedVideoError> spawn_managed_video_decoder(const std::string& name,
                                                                             ManagedVideoTrackInput input,
                                                                             double start_offset, double fps,
                                                                             bool hw_accel);

}  // namespace rix::decoder
