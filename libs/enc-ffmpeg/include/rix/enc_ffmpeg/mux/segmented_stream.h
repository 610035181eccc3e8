#pragma once
// One video track of a recording encoded to H.264 and written as fragmented
// MP4 into a folder by FFmpeg's "dash" muxer: init.mp4, segment_NNN.m4s
// (under "<name>.tmp" until FFmpeg closes them), dash_manifest.mpd and the
// HLS playlists master.m3u8 and media_0.m3u8. The folder's listener (the
// fragment manifest's publisher, which writes manifest.json beside them and
// announces each finished segment) hears of the header, every frame and the
// end. One thread at a time uses an encoder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "rix/enc_ffmpeg/mux/segment_listener.h"
#include "rix/enc_ffmpeg/mux/segmented_errors.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/enc_ffmpeg/video/h264.h"

namespace rix::enc_ffmpeg::mux::segmented_stream {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::mux::segmented_stream";

using segmented::FinishError;
using segmented::InitError;
using segmented::QueueFrameError;
using segmented::SegmentListener;

struct SegmentedVideoEncoderConfig {
  timestamp::Duration segment_duration = timestamp::Duration::from_secs(2);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;  // absent: the input size
  float bpp = 0.1F;
  bool prefer_hw_input = false;
  video::h264::H264Preset preset = video::h264::H264Preset::Medium;
};

class SegmentedVideoEncoder {
 public:
  // Creates the folder, the muxer and the H.264 encoder (the zero-copy
  // hardware input first when preferred), writes the header and tells the
  // listener (not null) that the folder started. What was created stays when
  // a later step fails.
  static Result<SegmentedVideoEncoder, InitError> init(const std::filesystem::path& output_dir,
                                                       const media_info::VideoInfo& input,
                                                       const SegmentedVideoEncoderConfig& config,
                                                       std::shared_ptr<SegmentListener> listener);
  SegmentedVideoEncoder(SegmentedVideoEncoder&&) noexcept = default;

  // Encodes one CPU frame; `timestamp` runs from the start of the track.
  Result<void, QueueFrameError> queue_frame(FramePtr frame, timestamp::Duration timestamp);
  // Encodes one platform frame through the hardware input without a copy.
  Result<void, QueueFrameError> queue_hw_pixel_buffer(const media_frame::Frame* pixel_buffer,
                                                      timestamp::Duration timestamp);
  // Drains the encoder, closes the muxer and ends the listener's listing:
  // final on success, left in progress on failure. Nothing may be queued
  // afterwards.
  Result<void, FinishError> finish();

  const video::h264::H264Encoder& encoder() const { return encoder_; }

 private:
  SegmentedVideoEncoder(video::h264::H264Encoder encoder, OutputPtr output, std::filesystem::path output_dir,
                        std::shared_ptr<SegmentListener> listener)
      : encoder_(std::move(encoder)),
        output_(std::move(output)),
        sink_(*output_),
        output_dir_(std::move(output_dir)),
        listener_(std::move(listener)) {}
  Result<void, QueueFrameError> after_queue(Result<void, video::h264::QueueFrameError> queued);

  video::h264::H264Encoder encoder_;
  OutputPtr output_;
  media_core::MuxerSink sink_;
  std::filesystem::path output_dir_;
  std::shared_ptr<SegmentListener> listener_;
};

}  // namespace rix::enc_ffmpeg::mux::segmented_stream
