// Queueing frames into a built H.264 encoder: stamp, convert when the build
// made a scaler, send, hand what the codec has ready to the sink.

#include "rix/enc_ffmpeg/video/h264.h"

namespace rix::enc_ffmpeg::video::h264 {

std::string QueueFrameError::display() const {
  return fmt::format("{}: {}", kind_ == Kind::Converter ? "Converter" : "Encode", error_.display());
}

Result<AVFrame*, QueueFrameError> frame_for_encoder(AVFrame& frame,
                                                    const videotoolbox_hw::VideoToolboxHwFrames* hw_frames,
                                                    FramePtr& upload) {
  if (hw_frames == nullptr || frame.hw_frames_ctx != nullptr) return &frame;
  auto uploaded = hw_frames->upload(frame);
  if (!uploaded) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Converter, uploaded.error()));
  upload = std::move(*uploaded);
  return upload.get();
}

Result<void, QueueFrameError> H264Encoder::send(AVFrame& frame, AVFrame* converted, PacketSink& sink) {
  AVFrame* in_memory = &frame;
  if (converter) {
    const std::int64_t pts = frame.pts;
    if (auto r = converter->run(frame, *converted); !r)
      return std::unexpected(QueueFrameError(QueueFrameError::Kind::Converter, r.error()));
    converted->pts = pts;
    in_memory = converted;
  }
  FramePtr upload;
  auto to_send = frame_for_encoder(*in_memory, hw_frames.get(), upload);
  if (!to_send) return std::unexpected(to_send.error());
  if (const int ret = avcodec_send_frame(encoder.get(), *to_send); ret < 0)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{ret}));
  if (auto r = base.process_packets(sink, *encoder); !r)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, r.error()));
  return {};
}

Result<void, QueueFrameError> H264Encoder::queue_frame(FramePtr frame, Duration timestamp, PacketSink& sink) {
  base.update_pts(*frame, timestamp, encoder->time_base);
  return send(*frame, converted_frame.get(), sink);  // `frame` is released on return
}

Result<void, QueueFrameError> H264Encoder::queue_frame_reusable(AVFrame& frame, FramePtr& slot, Duration timestamp,
                                                                PacketSink& sink) {
  base.update_pts(frame, timestamp, encoder->time_base);
  if (converter && !slot) {
    slot = allocate_video_frame(output_format, static_cast<int>(output_width), static_cast<int>(output_height));
    if (!slot) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Converter, FfmpegError{AVERROR(ENOMEM)}));
  }
  return send(frame, slot.get(), sink);
}

Result<FramePtr, H264EncoderError> H264Encoder::wrap_videotoolbox_pixel_buffer(
    const media_frame::Frame* pixel_buffer) const {
  if (!hw_frames)
    return std::unexpected(H264EncoderError::hw_input("encoder was not built for VideoToolbox hardware input"));
  auto frame = hw_frames->wrap_pixel_buffer(pixel_buffer);
  if (!frame) return std::unexpected(H264EncoderError::hw_input(frame.error().display()));
  return std::move(*frame);
}

}  // namespace rix::enc_ffmpeg::video::h264
