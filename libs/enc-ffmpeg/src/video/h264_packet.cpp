#include "rix/enc_ffmpeg/video/h264_packet.h"

namespace rix::enc_ffmpeg::video::h264_packet {

void H264PacketEncoder::update_pts(AVFrame& frame, Duration timestamp) {
  pts_.apply(frame, timestamp, ticks_per_second({time_base.num, time_base.den}), kLogTarget);
}

Result<void, h264::QueueFrameError> H264PacketEncoder::encode(AVFrame* frame, Duration timestamp,
                                                              const std::function<void(const AVPacket&)>& sink) {
  using h264::QueueFrameError;
  AVFrame* to_send = frame;
  FramePtr upload;
  if (frame != nullptr) {
    update_pts(*frame, timestamp);
    if (converter) {
      if (auto r = converter->run(*frame, *converted_frame); !r)
        return std::unexpected(QueueFrameError(QueueFrameError::Kind::Converter, r.error()));
      converted_frame->pts = frame->pts;
      to_send = converted_frame.get();
    }
    auto ready = h264::frame_for_encoder(*to_send, hw_frames.get(), upload);
    if (!ready) return std::unexpected(ready.error());
    to_send = *ready;
  }
  if (const int ret = avcodec_send_frame(encoder.get(), to_send); ret < 0)
    return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{ret}));
  for (;;) {
    const int ret = avcodec_receive_packet(encoder.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret < 0) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{ret}));
    sink(*packet);
    av_packet_unref(packet.get());
  }
}

}  // namespace rix::enc_ffmpeg::video::h264_packet
