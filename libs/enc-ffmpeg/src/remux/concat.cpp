// Joining fragment files through FFmpeg's concat demuxer: video by stream
// copy, audio decoded and encoded anew as Opus in OGG.

#include <fstream>
#include <sys/stat.h>

#include "common.h"
#include "rix/base/utf8.h"
#include "rix/media_core/muxer_sink.h"

namespace rix::enc_ffmpeg::remux {
namespace {

namespace fs = std::filesystem;
using detail::ffmpeg_error;

// An absolute form made without the file system: joined to the working
// directory, "." parts dropped, ".." and links left alone.
Result<fs::path, RemuxError> make_absolute(const fs::path& p) {
  if (p.empty())
    return std::unexpected(RemuxError(IoError::make(IoKind::InvalidInput, "cannot make an empty path absolute")));
  std::error_code ec;
  const fs::path joined = p.is_absolute() ? p : fs::current_path(ec) / p;
  if (ec) return std::unexpected(RemuxError(IoError::from_errno(ec.value())));
  fs::path out;
  for (const auto& part : joined)
    if (part != "." && !part.empty()) out /= part;
  return out;
}

// `p` below `dir`, compared part by part: the rest, or none.
std::optional<fs::path> relative_below(const fs::path& p, const fs::path& dir) {
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi)
    if (pi == p.end() || *pi != *di) return std::nullopt;
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

struct ListFile {
  fs::path path;
  ~ListFile() {
    std::error_code ec;
    fs::remove(path, ec);  // a failure to remove it does not change the result
  }
};

// Steps shared by both joins: checks, the list, the opened concat input.
struct ConcatStart {
  std::unique_ptr<ListFile> list;  // removed when the join returns
  InputPtr input;
};

Result<ConcatStart, RemuxError> start_concat(const std::vector<fs::path>& fragments, const fs::path& output) {
  if (fragments.empty()) return std::unexpected(RemuxError(RemuxError::NoFragments{}));
  for (const auto& f : fragments) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) return std::unexpected(RemuxError(RemuxError::FragmentNotFound{f}));
  }
  const fs::path list = with_extension_replaced(output, "concat.txt");
  RIX_TRY(write_concat_list(fragments, list));
  ConcatStart start;
  start.list = std::make_unique<ListFile>(list);
  Dictionary options;
  options.set("safe", "0");
  start.input = RIX_TRY(open_concat_input(list, std::move(options)));
  return start;
}

FramePtr copy_audio_frame(const AVFrame& src) {
  FramePtr f(av_frame_alloc());
  if (!f) return nullptr;
  f->format = src.format;
  f->nb_samples = src.nb_samples;
  f->sample_rate = src.sample_rate;
  if (av_channel_layout_copy(&f->ch_layout, &src.ch_layout) < 0 || av_frame_get_buffer(f.get(), 0) < 0 ||
      av_frame_copy(f.get(), &src) < 0 || av_frame_copy_props(f.get(), &src) < 0)
    return nullptr;
  return f;
}

}  // namespace

fs::path with_extension_replaced(const fs::path& output, std::string_view extension) {
  fs::path p = output;
  p.replace_extension(fs::path(std::string(extension)));
  return p;
}

Result<std::string, RemuxError> concat_list_line(const fs::path& fragment, const fs::path& list) {
  const fs::path abs_fragment = RIX_TRY(make_absolute(fragment));
  const fs::path abs_list = RIX_TRY(make_absolute(list));
  const fs::path folder = abs_list.parent_path();
  if (folder.empty() || abs_list == abs_list.root_path())
    return std::unexpected(RemuxError(IoError::make(IoKind::InvalidInput, "Concat list has no parent directory")));
  std::string prefix;
  std::string text;
  if (auto rest = relative_below(abs_fragment, folder); rest && !rest->empty()) {
    prefix = "./";
    text = rest->string();
  } else {
    text = abs_fragment.string();
  }
  if (!utf8::is_valid(text) || text.find_first_of("\n\r") != std::string::npos)
    return std::unexpected(RemuxError(RemuxError::InvalidConcatPath{abs_fragment}));
  std::string escaped;
  for (char c : text) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  return fmt::format("file '{}{}'\n", prefix, escaped);
}

RemuxResult write_concat_list(const std::vector<fs::path>& fragments, const fs::path& list) {
  std::string text;
  for (const auto& f : fragments) text += RIX_TRY(concat_list_line(f, list));
  std::ofstream out(list, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(RemuxError(IoError::last_os_error()));
  out << text;
  out.flush();
  if (!out) return std::unexpected(RemuxError(IoError::last_os_error()));
  return {};
}

Result<InputPtr, RemuxError> open_concat_input(const fs::path& list, Dictionary options) {
  const AVInputFormat* concat = av_find_input_format("concat");
  if (!concat) return std::unexpected(RemuxError(RemuxError::ConcatDemuxerNotFound{}));
  const std::string& text = list.native();
  if (!utf8::is_valid(text))
    return std::unexpected(RemuxError(IoError::make(IoKind::InvalidInput, "FFmpeg input path is not valid UTF-8")));
  if (text.find('\0') != std::string::npos)
    return std::unexpected(RemuxError(IoError::make(IoKind::InvalidInput, "Invalid path")));
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, text.c_str(), concat, options.slot()); r < 0) return ffmpeg_error(r);
  InputPtr in(raw);
  if (const int r = avformat_find_stream_info(in.get(), nullptr); r < 0) return ffmpeg_error(r);
  return in;
}

RemuxResult concatenate_video_fragments(const std::vector<fs::path>& fragments, const fs::path& output) {
  auto start = RIX_TRY(start_concat(fragments, output));
  auto out = RIX_TRY(open_output(output));
  return remux_packets(*start.input, *out);
}

RemuxResult concatenate_audio_to_ogg(const std::vector<fs::path>& fragments, const fs::path& output) {
  auto start = RIX_TRY(start_concat(fragments, output));
  AVFormatContext* input = start.input.get();
  const int stream = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(RemuxError(RemuxError::NoAudioStream{}));
  auto ctx = detail::context_from_stream(*input->streams[stream]);
  if (!ctx) return ffmpeg_error(ctx.error());
  CodecContextPtr dec = std::move(*ctx);
  if (const int r = detail::open_decoder(*dec, AVMEDIA_TYPE_AUDIO); r < 0) return ffmpeg_error(r);
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int n = dec->ch_layout.nb_channels;
    av_channel_layout_uninit(&dec->ch_layout);
    av_channel_layout_default(&dec->ch_layout, n);
  }
  dec->pkt_timebase = input->streams[stream]->time_base;
  auto info = media_info::AudioInfo::from_decoder(*dec);
  if (!info) return std::unexpected(RemuxError(RemuxError::AudioInfo{info.error()}));
  auto out = RIX_TRY(open_output(output));
  auto encoder = audio::opus::OpusEncoder::init(*info, *out);
  if (!encoder) return std::unexpected(RemuxError(RemuxError::OpusEncoder{encoder.error()}));
  if (const int r = avformat_write_header(out.get(), nullptr); r < 0) return ffmpeg_error(r);
  media_core::MuxerSink sink(*out);

  detail::FrameGuard frame{av_frame_alloc()};
  // The encoder counts a frame's pts in samples; the decoder stamps it in the
  // stream's time base (1/14,112,000 for MP3, 1/90,000 for MPEG-TS).
  const AVRational stream_time_base = input->streams[stream]->time_base;
  std::optional<std::int64_t> next_pts;  // in samples, for a frame without a timestamp
  auto drain = [&]() -> RemuxResult {
    while (avcodec_receive_frame(dec.get(), frame.f) == 0) {
      FramePtr copy = copy_audio_frame(*frame.f);
      av_frame_unref(frame.f);
      if (!copy) return ffmpeg_error(AVERROR(ENOMEM));
      const std::int64_t stamp = copy->pts != AV_NOPTS_VALUE ? copy->pts : copy->best_effort_timestamp;
      if (stamp != AV_NOPTS_VALUE && copy->sample_rate > 0)
        copy->pts = av_rescale_q(stamp, stream_time_base, AVRational{1, copy->sample_rate});
      else
        copy->pts = next_pts.value_or(0);
      next_pts = copy->pts + copy->nb_samples;
      if (auto sent = encoder->send_frame(std::move(copy), sink); !sent) return ffmpeg_error(sent.error().code);
    }
    return {};
  };
  detail::PacketGuard pkt{av_packet_alloc()};
  while (detail::read_packet_skipping_errors(*input, *pkt.p) == 0) {
    if (pkt.p->stream_index != stream) {
      av_packet_unref(pkt.p);
      continue;
    }
    const int sent = avcodec_send_packet(dec.get(), pkt.p);
    av_packet_unref(pkt.p);
    // FFmpeg reports a damaged packet of a frame-at-a-time audio decoder from
    // the send; that packet is lost, the join goes on with the next one.
    if (sent == AVERROR_INVALIDDATA) continue;
    if (sent < 0) return ffmpeg_error(sent);
    RIX_TRY(drain());
  }
  if (const int r = avcodec_send_packet(dec.get(), nullptr); r < 0) return ffmpeg_error(r);
  RIX_TRY(drain());
  if (auto flushed = encoder->flush(sink); !flushed) return ffmpeg_error(flushed.error().code);
  if (const int r = av_write_trailer(out.get()); r != 0) return ffmpeg_error(r);
  return {};
}

}  // namespace rix::enc_ffmpeg::remux
