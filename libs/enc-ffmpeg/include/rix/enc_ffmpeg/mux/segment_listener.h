#pragma once
// What a segmented writer reports about its folder while it writes it. The
// writer knows nothing of how the folder is listed or announced: the fragment
// manifest's publisher (libs/fragment-manifest) implements this, validating
// the segments the muxer finished, listing them in manifest.json and sending
// them on the recording's segment channel.
//
// A writer calls, in order: started once its header is written; frame_written
// after every frame handed on without error; closed once the muxer's trailer
// was written or failed; then failed when the writer ends with an error, or
// finished when it ends cleanly.

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/timestamp/duration.h"

namespace rix::enc_ffmpeg::mux::segmented {

class SegmentListener {
 public:
  virtual ~SegmentListener() = default;

  // The header is written. `priming` is the encoder's delay before its first
  // sample (zero for video), not part of the first segment's duration.
  virtual void started(timestamp::Duration priming) = 0;
  // One frame was handed to the encoder without error.
  virtual void frame_written() = 0;
  // The muxer is closed: every segment it will ever write is in the folder.
  virtual void closed() = 0;
  // The writer ended with an error; whatever was published stays listed as
  // in progress.
  virtual void failed() = 0;
  // The writer ended cleanly: the final listing, whose failure fails the
  // writer's finish.
  virtual Result<void, IoError> finished() = 0;
};

}  // namespace rix::enc_ffmpeg::mux::segmented
