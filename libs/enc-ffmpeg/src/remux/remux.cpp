// Stream copy: the remux error, opened inputs and outputs, output streams,
// per-packet timestamp repair, the whole-file remux and the video/audio merge.

#include "common.h"

namespace rix::enc_ffmpeg::remux {

namespace detail {

std::unexpected<RemuxError> ffmpeg_error(int code) { return std::unexpected(RemuxError(RemuxError::Ffmpeg{code})); }

}  // namespace detail

using detail::ffmpeg_error;

std::string RemuxError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Io>)
          return fmt::format("IO error: {}", k.error.display());
        else if constexpr (std::is_same_v<K, Ffmpeg>)
          return fmt::format("FFmpeg error: {}", media_info::ffmpeg_error_text(k.code));
        else if constexpr (std::is_same_v<K, NoFragments>)
          return "No input fragments provided";
        else if constexpr (std::is_same_v<K, FragmentNotFound>)
          return fmt::format("Fragment not found: {}", k.path.string());
        else if constexpr (std::is_same_v<K, InvalidConcatPath>)
          return fmt::format("Fragment path cannot be written to an FFmpeg concat list: {}", k.path.string());
        else if constexpr (std::is_same_v<K, NoAudioStream>)
          return "No audio stream found";
        else if constexpr (std::is_same_v<K, OpusEncoder>)
          return fmt::format("Opus encoder error: {}", k.error.display());
        else if constexpr (std::is_same_v<K, AudioInfo>)
          return fmt::format("Audio info error: {}", k.error.display());
        else if constexpr (std::is_same_v<K, ConcatDemuxerNotFound>)
          return "Concat demuxer not found";
        else
          return fmt::format("Video validation failed: {}", k.text);
      },
      kind_);
}

Result<OutputPtr, RemuxError> open_output(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()); r < 0 || !raw)
    return ffmpeg_error(r < 0 ? r : AVERROR_UNKNOWN);
  // Our own deleter closes the file whether or not a trailer was written.
  OutputPtr out(raw);
  if (const int r = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) return ffmpeg_error(r);
  return out;
}

namespace {

bool kept_type(const AVStream& s) {
  return s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO || s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// Adds an output stream copying the input stream's parameters and time base.
Result<std::size_t, RemuxError> add_copy_stream(const AVStream& in, AVFormatContext& output) {
  AVStream* out = avformat_new_stream(&output, nullptr);
  if (!out) return ffmpeg_error(AVERROR_UNKNOWN);
  if (const int r = avcodec_parameters_copy(out->codecpar, in.codecpar); r < 0) return ffmpeg_error(r);
  out->time_base = in.time_base;
  return static_cast<std::size_t>(out->index);
}

RemuxResult write_owned(AVFormatContext& output, AVPacket& packet, std::size_t o) {
  packet.stream_index = static_cast<int>(o);
  packet.pos = -1;
  if (packet.size == 0) {
    av_packet_unref(&packet);
    return ffmpeg_error(AVERROR_INVALIDDATA);
  }
  const int r = av_interleaved_write_frame(&output, &packet);
  av_packet_unref(&packet);
  if (r != 0) return ffmpeg_error(r);
  return {};
}

}  // namespace

Result<RemuxState, RemuxError> setup_remux_output(AVFormatContext& input, AVFormatContext& output) {
  RemuxState state;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    if (!kept_type(*input.streams[i])) {
      state.stream_mapping.emplace_back(std::nullopt);
      continue;
    }
    state.stream_mapping.emplace_back(RIX_TRY(add_copy_stream(*input.streams[i], output)));
  }
  if (const int r = avformat_write_header(&output, nullptr); r < 0) return ffmpeg_error(r);
  state.last_dts.assign(output.nb_streams, AV_NOPTS_VALUE);
  state.dts_offsets.assign(output.nb_streams, 0);
  return state;
}

RemuxResult write_remuxed_packet(RemuxState& state, AVPacket& packet, AVRational input_time_base,
                                 AVFormatContext& output) {
  const auto index = static_cast<std::size_t>(packet.stream_index);
  if (packet.stream_index < 0 || index >= state.stream_mapping.size() || !state.stream_mapping[index]) {
    av_packet_unref(&packet);
    return {};
  }
  const std::size_t o = *state.stream_mapping[index];
  av_packet_rescale_ts(&packet, input_time_base, output.streams[o]->time_base);
  const std::int64_t d0 = packet.dts == AV_NOPTS_VALUE ? 0 : packet.dts;
  if (state.last_dts[o] != AV_NOPTS_VALUE && state.last_dts[o] >= d0) state.dts_offsets[o] = state.last_dts[o] - d0 + 1;
  const std::int64_t off = state.dts_offsets[o];
  packet.dts = d0 + off;
  if (packet.pts != AV_NOPTS_VALUE) packet.pts += off;
  state.last_dts[o] = packet.dts;
  return write_owned(output, packet, o);
}

RemuxResult remux_packets(AVFormatContext& input, AVFormatContext& output) {
  RemuxState state = RIX_TRY(setup_remux_output(input, output));
  detail::PacketGuard pkt{av_packet_alloc()};
  while (detail::read_packet_skipping_errors(input, *pkt.p) == 0) {
    const AVRational tb = pkt.p->stream_index >= 0 && static_cast<unsigned>(pkt.p->stream_index) < input.nb_streams
                              ? input.streams[pkt.p->stream_index]->time_base
                              : AVRational{1, 1};
    RIX_TRY(write_remuxed_packet(state, *pkt.p, tb, output));
  }
  if (const int r = av_write_trailer(&output); r != 0) return ffmpeg_error(r);
  return {};
}

RemuxResult remux_file(const std::filesystem::path& input, const std::filesystem::path& output) {
  auto in = RIX_TRY(open_input(input));
  auto out = RIX_TRY(open_output(output));
  return remux_packets(*in, *out);
}

RemuxResult merge_video_audio(const std::filesystem::path& video, const std::filesystem::path& audio,
                              const std::filesystem::path& output) {
  QuietFfmpegLog quiet;
  auto vin = RIX_TRY(open_input(video));
  auto ain = RIX_TRY(open_input(audio));
  auto out = RIX_TRY(open_output(output));
  struct Source {
    AVFormatContext* input;
    AVMediaType keep;
    std::vector<std::optional<std::size_t>> mapping;
  };
  std::array<Source, 2> sources = {Source{vin.get(), AVMEDIA_TYPE_VIDEO, {}},
                                   Source{ain.get(), AVMEDIA_TYPE_AUDIO, {}}};
  for (auto& s : sources)
    for (unsigned i = 0; i < s.input->nb_streams; ++i) {
      if (s.input->streams[i]->codecpar->codec_type != s.keep) {
        s.mapping.emplace_back(std::nullopt);
        continue;
      }
      s.mapping.emplace_back(RIX_TRY(add_copy_stream(*s.input->streams[i], *out)));
    }
  if (const int r = avformat_write_header(out.get(), nullptr); r < 0) return ffmpeg_error(r);
  std::vector<std::int64_t> last_dts(out->nb_streams, AV_NOPTS_VALUE);
  detail::PacketGuard pkt{av_packet_alloc()};
  for (auto& s : sources) {
    while (detail::read_packet_skipping_errors(*s.input, *pkt.p) == 0) {
      const auto idx = static_cast<std::size_t>(pkt.p->stream_index);
      if (idx >= s.mapping.size() || !s.mapping[idx]) {
        av_packet_unref(pkt.p);
        continue;
      }
      const std::size_t o = *s.mapping[idx];
      av_packet_rescale_ts(pkt.p, s.input->streams[idx]->time_base, out->streams[o]->time_base);
      const std::int64_t d0 = pkt.p->dts == AV_NOPTS_VALUE ? 0 : pkt.p->dts;
      if (last_dts[o] != AV_NOPTS_VALUE && d0 <= last_dts[o]) {
        pkt.p->dts = last_dts[o] + 1;
        if (pkt.p->pts != AV_NOPTS_VALUE && pkt.p->pts <= pkt.p->dts) pkt.p->pts = pkt.p->dts;
      }
      last_dts[o] = pkt.p->dts == AV_NOPTS_VALUE ? 0 : pkt.p->dts;
      RIX_TRY(write_owned(*out, *pkt.p, o));
    }
  }
  if (const int r = av_write_trailer(out.get()); r != 0) return ffmpeg_error(r);
  return {};
}

}  // namespace rix::enc_ffmpeg::remux
