#include "rix/media_core/muxer_sink.h"

namespace rix::media_core {

std::optional<AVRational> MuxerSink::time_base(unsigned stream_index) const {
  if (stream_index >= output_->nb_streams) return std::nullopt;
  return output_->streams[stream_index]->time_base;
}

bool MuxerSink::holds(unsigned stream_index) const {
  return stream_index < held_.size() && held_[stream_index].has_value();
}

FfmpegStatus MuxerSink::write_held(unsigned stream_index, const EncodedPacket* next) {
  EncodedPacket held = std::move(*held_[stream_index]);
  held_[stream_index].reset();
  AVPacket& p = held.av();
  if (next != nullptr && held.provisional_duration() && p.dts != AV_NOPTS_VALUE && next->dts() != AV_NOPTS_VALUE &&
      next->dts() > p.dts)
    p.duration = next->dts() - p.dts;
  if (p.data == nullptr && p.size == 0 && p.side_data_elems == 0)
    return std::unexpected(FfmpegError{AVERROR_INVALIDDATA});
  const int ret = av_interleaved_write_frame(output_, &p);
  if (ret < 0) return std::unexpected(FfmpegError{ret});
  return {};
}

FfmpegStatus MuxerSink::write(EncodedPacket packet) {
  const unsigned stream = packet.stream_index();
  if (stream >= held_.size()) held_.resize(stream + 1);
  if (stream >= last_dts_.size()) last_dts_.resize(stream + 1);
  AVPacket& p = packet.av();
  if (p.dts != AV_NOPTS_VALUE) {
    if (last_dts_[stream] && p.dts <= *last_dts_[stream]) {
      p.dts = *last_dts_[stream] + 1;
      if (p.pts != AV_NOPTS_VALUE && p.pts < p.dts) p.pts = p.dts;
    }
    last_dts_[stream] = p.dts;
  }
  if (held_[stream]) {
    if (auto written = write_held(stream, &packet); !written) return written;  // `packet` is released here
  }
  held_[stream].emplace(std::move(packet));
  return {};
}

FfmpegStatus MuxerSink::end_stream(unsigned stream_index) {
  if (!holds(stream_index)) return {};
  return write_held(stream_index, nullptr);
}

}  // namespace rix::media_core
