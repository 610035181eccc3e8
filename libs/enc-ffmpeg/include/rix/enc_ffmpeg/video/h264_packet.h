#pragma once
// The H.264 encoder of the out-of-process muxer path: made by
// H264EncoderBuilder::build_standalone, with the parameter sets in the codec
// context's extradata (global header), it adds no stream to any output and
// hands the codec's packets to a sink as they come (no repair, no holding
// back), such as the client of the muxer child.

#include <cstdint>
#include <optional>
#include <string>

#include "rix/enc_ffmpeg/video/h264.h"

namespace rix::enc_ffmpeg::video::h264_packet {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::video::h264_packet";

class H264PacketEncoder {
 public:
  CodecContextPtr encoder;
  std::optional<h264::Converter> converter;
  FramePtr converted_frame;
  std::string encoder_name;
  media_info::Rational time_base;
  media_info::Rational frame_rate;
  PacketPtr packet;
  std::uint32_t output_width = 0, output_height = 0;
  std::uint32_t input_width = 0, input_height = 0;
  AVPixelFormat output_format = AV_PIX_FMT_NONE;
  AVPixelFormat input_format = AV_PIX_FMT_NONE;
  std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames> hw_frames;  // for an encoder of hardware frames
  unsigned stream_index = 0;                                         // of the packets handed on

  // The video pts rule in the time base the encoder was opened with: relative
  // to the first frame, strictly increasing; "Frame has no pts" when a frame
  // has neither timestamp nor pts (left unchanged).
  void update_pts(AVFrame& frame, Duration timestamp);

  // Stamps, converts when needed and encodes one frame (null: end of stream,
  // after which the sink's stream is ended), then hands every packet the
  // codec has ready to `sink`, in the sink's time base (the codec's when it
  // names none). A refusal of the sink is an encode error.
  Result<void, h264::QueueFrameError> encode(AVFrame* frame, Duration timestamp, PacketSink& sink);

  std::optional<std::int64_t> first_pts() const { return pts_.first(); }
  std::optional<std::int64_t> last_pts() const { return pts_.last(); }

 private:
  PtsRule pts_;
};

}  // namespace rix::enc_ffmpeg::video::h264_packet
