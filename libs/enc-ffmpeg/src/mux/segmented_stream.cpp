#include "rix/enc_ffmpeg/mux/segmented_stream.h"

#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/log/log.h"
#include "segmented_common.h"

namespace rix::enc_ffmpeg::mux::segmented_stream {

using video::h264::H264EncoderBuilder;
using video::h264::H264EncoderError;

namespace {

InitError encoder_error(const H264EncoderError& e) { return InitError(InitError::Kind::Encoder, e.display()); }

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

Result<SegmentedVideoEncoder, InitError> SegmentedVideoEncoder::init(const std::filesystem::path& output_dir,
                                                                     const media_info::VideoInfo& input,
                                                                     const SegmentedVideoEncoderConfig& config,
                                                                     std::shared_ptr<SegmentListener> listener) {
  OutputPtr output = RIX_TRY(segmented::open_segmented_output(output_dir, config.segment_duration, true));
  if (config.output_size && (config.output_size->first == 0 || config.output_size->second == 0))
    return std::unexpected(encoder_error(
        H264EncoderError::invalid_output_dimensions(config.output_size->first, config.output_size->second)));

  H264EncoderBuilder builder;
  builder.with_input(input).with_bpp(config.bpp).with_preset(config.preset);
  builder.output_size = config.output_size;
  std::optional<video::h264::H264Encoder> encoder;
  if (config.prefer_hw_input) {
    auto hw = builder.build_videotoolbox_hw_input(*output);
    if (hw) {
      encoder.emplace(std::move(*hw));
    } else {
      log::info(kLogTarget, "VideoToolbox zero-copy input unavailable, using software frame path",
                {{"error", hw.error().display()}});
    }
  }
  if (!encoder) {
    auto sw = builder.build(*output);
    if (!sw) return std::unexpected(encoder_error(sw.error()));
    encoder.emplace(std::move(*sw));
  }
  RIX_TRY(segmented::write_header(*output));

  const auto manifest = output_dir / kDashManifestName;
  const auto init_path = output_dir / kInitSegmentName;
  log::debug(kLogTarget, "FFmpeg DASH muxer state after write_header()",
             {{"manifest", manifest.string()},
              {"manifest_exists", file_exists(manifest)},
              {"init", init_path.string()},
              {"init_exists", file_exists(init_path)}});
  log::info(kLogTarget, "Initialized segmented video encoder with FFmpeg DASH muxer (init.mp4 + m4s segments)",
            {{"path", output_dir.string()}, {"segment_duration_secs", config.segment_duration.secs()}});

  SegmentedVideoEncoder self(std::move(*encoder), std::move(output), output_dir, std::move(listener));
  self.listener_->started(timestamp::Duration::zero());
  return self;
}

Result<void, QueueFrameError> SegmentedVideoEncoder::after_queue(Result<void, video::h264::QueueFrameError> queued) {
  if (!queued) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, queued.error().display()));
  listener_->frame_written();
  return {};
}

Result<void, QueueFrameError> SegmentedVideoEncoder::queue_frame(FramePtr frame, timestamp::Duration timestamp) {
  return after_queue(encoder_.queue_frame(std::move(frame), timestamp, sink_));
}

Result<void, QueueFrameError> SegmentedVideoEncoder::queue_hw_pixel_buffer(const media_frame::Frame* pixel_buffer,
                                                                           timestamp::Duration timestamp) {
  auto wrapped = encoder_.wrap_videotoolbox_pixel_buffer(pixel_buffer);
  if (!wrapped)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Init, encoder_error(wrapped.error()).display()));
  return after_queue(encoder_.queue_frame(std::move(*wrapped), timestamp, sink_));
}

Result<void, FinishError> SegmentedVideoEncoder::finish() {
  return segmented::finish_segmented(*listener_, output_dir_, *output_, encoder_.flush(sink_),
                                     {kLogTarget, "Video encoder flush failed", "Video trailer publication failed"});
}

}  // namespace rix::enc_ffmpeg::mux::segmented_stream
