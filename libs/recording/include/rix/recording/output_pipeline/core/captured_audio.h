#pragma once
// One captured audio frame as it travels between the audio sources, the
// audio mixer and the pipeline's audio task.

#include "rix/media_info/audio_info.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

// A captured audio frame and the capture instant of its first sample.
struct CapturedAudioFrame {
  media_info::FramePtr frame;
  timestamp::Timestamp captured;
};

}  // namespace rix::recording
