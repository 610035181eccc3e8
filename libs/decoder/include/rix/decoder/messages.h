#pragma once
// The request message every decoder thread answers, its reply, the ready
// value a decoder thread reports once it can serve, and the kinds of
// decoder. The requested time is a double from end to end (a single-precision
// time is off by more than 1e-4 of a frame past frame 1,927 at 30 fps), and a
// caller that knows the frame it wants (export) passes its index.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "rix/base/error.h"
#include "rix/decoder/decoded_frame.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"

namespace rix::decoder {

enum class DecoderType : std::uint8_t { AssetReader = 0, FfmpegHardware = 1, FfmpegSoftware = 2 };
// "AVAssetReader (hardware)", "FFmpeg (hardware)", "FFmpeg (software)".
std::string display(DecoderType type);

struct DecoderReady {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DecoderType decoder_type = DecoderType::FfmpegSoftware;
};

// One answer: the frame sent and its number (which may differ from the one
// asked for).
using FrameReply = std::pair<DecodedFrame, std::uint32_t>;
using ReplySender = rt::OneshotSender<FrameReply>;
using ReadySender = rt::OneshotSender<Result<DecoderReady, std::string>>;

struct GetFrame {
  // Seconds from the start of the video.
  double requested_time = 0.0;
  std::uint32_t tolerance_frames = 0;
  ReplySender reply;
  // The frame's index when the requester knows it (export); it wins over the
  // time when present.
  std::optional<std::uint32_t> frame_index;
};
using VideoDecoderMessage = GetFrame;
using RequestSender = rt::Sender<VideoDecoderMessage>;
using RequestReceiver = rt::Receiver<VideoDecoderMessage>;

// Frame numbers are computed in double precision with this slack, in frames,
// so that an exact frame time never lands on the frame before.
inline constexpr double kFrameEpsilon = 1e-4;

inline std::uint32_t clamp_frame(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The frame shown at a time: floor(fps × t + ε), t below 0 or NaN as 0.
inline std::uint32_t frame_at_time(double seconds, double fps) {
  if (std::isnan(seconds) || seconds < 0.0) seconds = 0.0;
  return clamp_frame(std::floor(fps * seconds + kFrameEpsilon));
}

// The number of a decoded frame from its time: the nearest integer to
// seconds × fps (halves away from zero).
inline std::uint32_t frame_at_pts_seconds(double seconds, double fps) { return clamp_frame(std::round(seconds * fps)); }

}  // namespace rix::decoder
