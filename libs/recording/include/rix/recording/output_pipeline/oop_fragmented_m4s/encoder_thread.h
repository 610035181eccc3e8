#pragma once
// The encoder thread of the out-of-process fragmented muxer
// ("oop-m4s-segment-encoder"): it takes captured frames from a bounded
// channel, encodes them with a standalone H.264 encoder, makes the decode
// times strictly increasing and writes every packet to the respawning
// rix-muxer client, which writes the init segment and the media segments.
// It keeps the folder's fragment manifest, polls the disk watch, rebuilds the
// encoder once after a mid-stream failure, forces a keyframe when a
// respawned child awaits one, and at the end flushes the encoder and
// finishes the child.
//
// Time types: frame items carry a Duration since the track's start (pause-
// adjusted); packets carry the encoder's time base, the one announced to the
// child in its video configuration.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/fragment_manifest/publisher.h"
#include "rix/media_info/video_info.h"
#include "rix/recording/output_pipeline/core/disk_space.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/macos_fragmented_m4s/muxer.h"
#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/timestamp/duration.h"

namespace rix::recording::output_pipeline::oop_fragmented_m4s {

inline constexpr const char* kLogTarget = "rix_recording::output_pipeline::oop_fragmented_m4s";
inline constexpr const char* kThreadName = "oop-m4s-segment-encoder";

using FrameItem = macos_fragmented_m4s::M4SFrameItem;

// What the thread shares with its muxer beyond the channels: the current
// child's pid (0 without one) and how the child's finish ended.
struct OopEncoderThreadState {
  std::atomic<pid_t> child_pid{0};
  // Set when the finish reported output the child could not complete (crash
  // or full disk), which the muxer's finish reports as a non-fatal problem.
  std::atomic<bool> finish_reaped{false};
  std::atomic<std::uint64_t> encoded_frames{0};
};

struct OopEncoderThreadSetup {
  rt::OneshotSender<Status> ready;
  rt::Receiver<FrameItem> frames;
  std::optional<fragment_manifest::SegmentSender> segment_tx;
  std::filesystem::path output_dir;
  std::filesystem::path bin_path;
  timestamp::Duration segment_duration = timestamp::Duration::from_secs(2);
  SharedHealthSender health;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  media_info::VideoInfo video_info;
  float bpp = 0.3F;
  enc_ffmpeg::video::h264::H264Preset preset = enc_ffmpeg::video::h264::H264Preset::Ultrafast;
  std::uint32_t max_consecutive_fast_failures = 3;
  // The child's bounds (write, finish, start-up grace) and the free-space
  // probe of the disk watch (the real one when empty).
  oop_muxer::MuxerSubprocessLimits limits;
  FreeBytesProbe free_bytes;
  // Software encoders only, for tests; empty: the builder's candidates.
  std::optional<std::vector<std::string>> encoders;
  std::shared_ptr<OopEncoderThreadState> state = std::make_shared<OopEncoderThreadState>();
};

// 3/4 of a frame interval in whole milliseconds (half away from zero), at
// least 5; 25 for a rate that is not positive.
std::uint64_t slow_threshold_ms(media_info::Rational frame_rate);

// The thread body: sends one start-up outcome on `ready`, then encodes until
// the end-of-stream marker or a closed channel. Its result is the child's
// finish (or the start-up failure).
Status run_oop_encoder_thread(OopEncoderThreadSetup setup);

}  // namespace rix::recording::output_pipeline::oop_fragmented_m4s
