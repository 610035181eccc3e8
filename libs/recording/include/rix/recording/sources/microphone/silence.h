#pragma once
// Silent audio frames: inserted over gaps, padded at a track's end and sent
// as keep-alive while a microphone delivers nothing.

#include <cstdint>

#include "rix/base/error.h"
#include "rix/media_info/audio_info.h"

namespace rix::recording {

// A frame of `samples` zero samples in the info's format and rate, with the
// standard layout for its channel count (capped at 8, 0 read as 1).
Result<media_info::FramePtr> create_silence_frame(const media_info::AudioInfo& info, std::uint64_t samples);

// Sets every byte of every plane (up to 8) of an existing frame to zero.
void silence_frame_payload(AVFrame& frame);

}  // namespace rix::recording
