#include "rix/enc_ffmpeg/video/h264_packet.h"

namespace rix::enc_ffmpeg::video::h264_packet {

void H264PacketEncoder::update_pts(AVFrame& frame, Duration timestamp) {
  pts_.apply(frame, timestamp, ticks_per_second({time_base.num, time_base.den}), kLogTarget);
}

Result<void, h264::QueueFrameError> H264PacketEncoder::encode(AVFrame* frame, Duration timestamp, PacketSink& sink) {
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
  const AVRational codec_tb = encoder->time_base;
  const AVRational sink_tb = sink.time_base(stream_index).value_or(codec_tb);
  for (;;) {
    const int ret = avcodec_receive_packet(encoder.get(), packet.get());
    if (ret == AVERROR(EAGAIN)) return {};
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{ret}));
    PacketPtr taken(av_packet_alloc());
    if (!taken) return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, FfmpegError{AVERROR(ENOMEM)}));
    av_packet_move_ref(taken.get(), packet.get());
    taken->stream_index = static_cast<int>(stream_index);
    if (av_cmp_q(codec_tb, sink_tb) != 0) av_packet_rescale_ts(taken.get(), codec_tb, sink_tb);
    if (auto r = sink.write(EncodedPacket(std::move(taken), sink_tb)); !r)
      return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, r.error()));
  }
  if (frame == nullptr) {
    if (auto r = sink.end_stream(stream_index); !r)
      return std::unexpected(QueueFrameError(QueueFrameError::Kind::Encode, r.error()));
  }
  return {};
}

}  // namespace rix::enc_ffmpeg::video::h264_packet
