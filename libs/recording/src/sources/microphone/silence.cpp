#include "rix/recording/sources/microphone/silence.h"

#include <algorithm>
#include <cstring>

namespace rix::recording {

Result<media_info::FramePtr> create_silence_frame(const media_info::AudioInfo& info, std::uint64_t samples) {
  if (samples > static_cast<std::uint64_t>(INT32_MAX)) return fail("silence frame too long", ErrorKind::InvalidInput);
  const auto format = media_info::sample_format_to_av(info.sample_format);
  if (format == AV_SAMPLE_FMT_NONE) return fail("silence frame without a sample format", ErrorKind::InvalidInput);
  media_info::FramePtr frame(av_frame_alloc());
  if (!frame) return fail("out of memory allocating a silence frame");
  frame->format = format;
  frame->sample_rate = static_cast<int>(info.sample_rate);
  frame->nb_samples = static_cast<int>(samples);
  frame->ch_layout = info.channel_layout();
  if (samples > 0) {
    if (const int err = av_frame_get_buffer(frame.get(), 0); err < 0) return fail("could not allocate silence samples");
    silence_frame_payload(*frame);
  }
  return frame;
}

void silence_frame_payload(AVFrame& frame) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int planes = planar ? std::min(std::max(frame.ch_layout.nb_channels, 1), 8) : 1;
  for (int p = 0; p < planes; ++p) {
    if (frame.extended_data == nullptr || frame.extended_data[p] == nullptr) continue;
    const AVBufferRef* buf = av_frame_get_plane_buffer(&frame, p);
    const std::size_t bytes = buf != nullptr ? static_cast<std::size_t>(buf->data + buf->size - frame.extended_data[p])
                                             : static_cast<std::size_t>(std::max(frame.linesize[0], 0));
    std::memset(frame.extended_data[p], 0, bytes);
  }
}

}  // namespace rix::recording
