#include "rix/muxer_protocol/muxer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "output_files.h"
#include "rix/log/log.h"
#include "rix/media_info/media_error.h"
#include "rix/muxer_protocol/reader.h"

namespace rix::muxer_protocol {
namespace {

constexpr std::uint32_t kDefaultSegmentMillis = 2000;
constexpr const char* kManifestName = "dash_manifest.mpd";

std::unexpected<MuxerFailure> failure(MuxerFailure::Kind kind, std::string text) {
  return std::unexpected(MuxerFailure{kind, std::move(text)});
}

// An FFmpeg failure: a full disk seen by our files takes precedence over the
// code FFmpeg reports, since the muxer may report it as something else.
std::unexpected<MuxerFailure> media_failure(const detail::OutputFiles& files, std::string_view what, int code) {
  const int err = files.first_errno.load();
  if (err == ENOSPC || code == AVERROR(ENOSPC))
    return failure(MuxerFailure::Kind::DiskFull, fmt::format("{}: {}", what, std::strerror(ENOSPC)));
  if (err != 0) return failure(MuxerFailure::Kind::Io, fmt::format("{}: {}", what, std::strerror(err)));
  return failure(MuxerFailure::Kind::Media, fmt::format("{}: {}", what, media_info::ffmpeg_error_text(code)));
}

// A segment name must name a file inside the output folder.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

const AVCodec* codec_by_name(const std::string& name) {
  if (const AVCodec* c = avcodec_find_encoder_by_name(name.c_str())) return c;
  return avcodec_find_decoder_by_name(name.c_str());
}

Result<void, MuxerFailure> set_extradata(AVCodecParameters* par, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  par->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return failure(MuxerFailure::Kind::Media, "out of memory for codec extradata");
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return {};
}

struct OutputStream {
  AVStream* stream = nullptr;
  AVRational wire_time_base{1, 1};
  std::optional<std::int64_t> last_dts;  // in the wire time base
};

}  // namespace

int MuxerFailure::exit_code() const {
  switch (kind) {
    case Kind::Protocol:
    case Kind::Sequence: return kExitProtocol;
    case Kind::Media: return kExitMedia;
    case Kind::Io: return kExitIo;
    case Kind::DiskFull: return kExitDiskFull;
  }
  return kExitMedia;
}

struct MuxerSession::State {
  std::optional<VideoConfig> video;
  std::optional<AudioConfig> audio;
  std::optional<OutputLayout> layout;
  detail::OutputFiles files;
  AVFormatContext* output = nullptr;
  bool header_written = false;
  bool trailer_written = false;
  bool finished = false;
  std::vector<OutputStream> streams;
  AVPacket* packet = nullptr;
  std::uint64_t packets = 0;

  ~State() {
    av_packet_free(&packet);
    if (output) avformat_free_context(output);
  }

  Result<void, MuxerFailure> add_video(const VideoConfig& v) {
    const AVCodec* codec = codec_by_name(v.codec_name);
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
      return failure(MuxerFailure::Kind::Media, fmt::format("unknown video codec \"{}\"", v.codec_name));
    if (v.width == 0 || v.height == 0 || v.width > 65535 || v.height > 65535)
      return failure(MuxerFailure::Kind::Media, fmt::format("invalid video size {}x{}", v.width, v.height));
    if (v.time_base_num <= 0 || v.time_base_den <= 0)
      return failure(MuxerFailure::Kind::Media,
                     fmt::format("invalid video time base {}/{}", v.time_base_num, v.time_base_den));
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st) return failure(MuxerFailure::Kind::Media, "could not add the video stream");
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = codec->id;
    st->codecpar->width = static_cast<int>(v.width);
    st->codecpar->height = static_cast<int>(v.height);
    RIX_TRY(set_extradata(st->codecpar, v.extradata));
    st->time_base = AVRational{v.time_base_num, v.time_base_den};
    if (v.frame_rate_num > 0 && v.frame_rate_den > 0) {
      st->avg_frame_rate = AVRational{v.frame_rate_num, v.frame_rate_den};
      st->r_frame_rate = st->avg_frame_rate;
    }
    streams.push_back({st, st->time_base, std::nullopt});
    return {};
  }

  Result<void, MuxerFailure> add_audio(const AudioConfig& a) {
    const AVCodec* codec = codec_by_name(a.codec_name);
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO)
      return failure(MuxerFailure::Kind::Media, fmt::format("unknown audio codec \"{}\"", a.codec_name));
    if (a.sample_rate == 0 || a.sample_rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        a.channels == 0)
      return failure(MuxerFailure::Kind::Media,
                     fmt::format("invalid audio format {} Hz, {} channels", a.sample_rate, a.channels));
    if (a.time_base_num == 0 || a.time_base_den == 0 || a.time_base_num > INT32_MAX || a.time_base_den > INT32_MAX)
      return failure(MuxerFailure::Kind::Media,
                     fmt::format("invalid audio time base {}/{}", a.time_base_num, a.time_base_den));
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st) return failure(MuxerFailure::Kind::Media, "could not add the audio stream");
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = codec->id;
    st->codecpar->sample_rate = static_cast<int>(a.sample_rate);
    av_channel_layout_default(&st->codecpar->ch_layout, a.channels);
    if (!a.sample_format.empty()) st->codecpar->format = av_get_sample_fmt(a.sample_format.c_str());
    RIX_TRY(set_extradata(st->codecpar, a.extradata));
    st->time_base = AVRational{static_cast<int>(a.time_base_num), static_cast<int>(a.time_base_den)};
    streams.push_back({st, st->time_base, std::nullopt});
    return {};
  }

  Result<void, MuxerFailure> open(const OutputLayout& l) {
    if (!plain_file_name(l.init_segment_name) || !plain_file_name(l.media_segment_pattern))
      return failure(MuxerFailure::Kind::Protocol, fmt::format("segment names must be plain file names: \"{}\", \"{}\"",
                                                               l.init_segment_name, l.media_segment_pattern));
    if (l.output_folder.empty() || l.output_folder.find('\0') != std::string::npos)
      return failure(MuxerFailure::Kind::Protocol, "invalid output folder");
    if (const int err = detail::open_output_folder(l.output_folder, files); err != 0)
      return failure(err == ENOSPC ? MuxerFailure::Kind::DiskFull : MuxerFailure::Kind::Io,
                     fmt::format("could not create the output folder {}: {}", l.output_folder, std::strerror(err)));
    const std::string manifest = (std::filesystem::path(files.folder_path) / kManifestName).string();
    int ret = avformat_alloc_output_context2(&output, nullptr, "dash", manifest.c_str());
    if (ret < 0 || !output) return media_failure(files, "could not create the DASH output", ret);
    detail::install_output_files(output, &files);

    if (video) RIX_TRY(add_video(*video));
    if (audio) RIX_TRY(add_audio(*audio));

    const std::uint32_t ms =
        video && video->segment_duration_ms > 0 ? video->segment_duration_ms : kDefaultSegmentMillis;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "init_seg_name", l.init_segment_name.c_str(), 0);
    av_dict_set(&opts, "media_seg_name", l.media_segment_pattern.c_str(), 0);
    av_dict_set(&opts, "seg_duration", fmt::format("{}.{:03}", ms / 1000, ms % 1000).c_str(), 0);
    av_dict_set(&opts, "use_template", "1", 0);
    av_dict_set(&opts, "use_timeline", "1", 0);
    av_dict_set(&opts, "window_size", "0", 0);
    av_dict_set(&opts, "remove_at_exit", "0", 0);
    av_dict_set(&opts, "dash_segment_type", "mp4", 0);
    ret = avformat_write_header(output, &opts);
    av_dict_free(&opts);
    if (ret < 0) return media_failure(files, "could not start the output", ret);
    header_written = true;
    packet = av_packet_alloc();
    if (!packet) return failure(MuxerFailure::Kind::Media, "out of memory for a packet");
    rix::log::info(kMuxerLogTarget, "Output started",
                   {{"folder", l.output_folder}, {"streams", streams.size()}, {"segment_ms", ms}});
    return {};
  }

  // Closes the files the muxer holds open (the init segment) without putting
  // any of them in place.
  void discard() {
    files.discard = true;
    avformat_free_context(output);
    output = nullptr;
  }

  Result<void, MuxerFailure> write(const Packet& p) {
    if (p.stream_index >= streams.size())
      return failure(MuxerFailure::Kind::Protocol,
                     fmt::format("packet for stream {} but {} configured", p.stream_index, streams.size()));
    if (p.data.empty()) return failure(MuxerFailure::Kind::Protocol, "packet without data");
    OutputStream& os = streams[p.stream_index];
    // Decoding timestamps must rise strictly for the MP4 muxer; the sender
    // already repairs them, this keeps a stray repeat from ending the output.
    std::int64_t dts = p.dts;
    std::int64_t pts = p.pts;
    if (os.last_dts && dts <= *os.last_dts) dts = *os.last_dts + 1;
    if (pts < dts) pts = dts;
    os.last_dts = dts;

    av_packet_unref(packet);
    int ret = av_new_packet(packet, static_cast<int>(p.data.size()));
    if (ret < 0) return media_failure(files, "could not allocate a packet", ret);
    std::memcpy(packet->data, p.data.data(), p.data.size());
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = p.duration < 0 ? 0 : p.duration;
    packet->flags = p.keyframe() ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = p.stream_index;
    av_packet_rescale_ts(packet, os.wire_time_base, os.stream->time_base);
    ret = av_interleaved_write_frame(output, packet);
    if (ret < 0) return media_failure(files, "could not write a packet", ret);
    if (files.first_errno.load() != 0) return media_failure(files, "could not write a packet", AVERROR(EIO));
    ++packets;
    return {};
  }

  Result<void, MuxerFailure> close() {
    trailer_written = true;
    if (packets == 0) {
      // With no media there is nothing to finish (and FFmpeg's DASH trailer
      // faults on such an output with an integer division by zero): the
      // output is given up whole.
      discard();
      return {};
    }
    const int ret = av_write_trailer(output);
    if (ret < 0) return media_failure(files, "could not finish the output", ret);
    if (files.first_errno.load() != 0) return media_failure(files, "could not finish the output", AVERROR(EIO));
    return {};
  }
};

MuxerSession::MuxerSession() : state_(std::make_unique<State>()) {}
MuxerSession::~MuxerSession() = default;

bool MuxerSession::finished() const { return state_->finished; }
std::uint64_t MuxerSession::packets_written() const { return state_->packets; }

Result<void, MuxerFailure> MuxerSession::handle(const MuxerMessage& message) {
  State& s = *state_;
  using K = MuxerFailure::Kind;
  if (s.finished) return failure(K::Sequence, "message after finish");
  return std::visit(
      [&](const auto& m) -> Result<void, MuxerFailure> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, VideoConfig> || std::is_same_v<M, AudioConfig>) {
          if (s.layout) return failure(K::Sequence, "stream configuration after the output layout");
          auto& slot = [&]() -> std::optional<M>& {
            if constexpr (std::is_same_v<M, VideoConfig>)
              return s.video;
            else
              return s.audio;
          }();
          if (slot) return failure(K::Sequence, "stream configured twice");
          slot = m;
          return {};
        } else if constexpr (std::is_same_v<M, OutputLayout>) {
          if (s.layout) return failure(K::Sequence, "output layout sent twice");
          if (!s.video && !s.audio) return failure(K::Sequence, "output layout before any stream configuration");
          // Each stream of a DASH output gets an init segment of its own, and
          // the layout names one: an output carries one stream.
          if (s.video && s.audio) return failure(K::Sequence, "video and audio need separate outputs");
          s.layout = m;
          return s.open(m);
        } else if constexpr (std::is_same_v<M, Packet>) {
          if (!s.header_written) return failure(K::Sequence, "packet before the output layout");
          return s.write(m);
        } else if constexpr (std::is_same_v<M, Finish>) {
          if (!s.header_written) return failure(K::Sequence, "finish before the output layout");
          s.finished = true;
          RIX_TRY(s.close());
          if (s.packets == 0)
            rix::log::warn(kMuxerLogTarget, "Output finished without packets; nothing was written");
          else
            rix::log::info(kMuxerLogTarget, "Output finished", {{"packets", s.packets}});
          return {};
        } else {
          return {};  // Extension: nothing to do
        }
      },
      message);
}

void MuxerSession::abandon() {
  State& s = *state_;
  if (!s.header_written || s.trailer_written) return;
  if (auto closed = s.close(); !closed)
    rix::log::warn(kMuxerLogTarget, "Could not close the output after a failure", {{"error", closed.error().text}});
}

int run_muxer(ByteSource& input) {
  FrameReader reader(input);
  MuxerSession session;
  auto fail_with = [&](const MuxerFailure& f) {
    rix::log::error(kMuxerLogTarget, "Muxer stopped",
                    {{"error", f.text}, {"frames", reader.frames_read()}, {"exit_code", f.exit_code()}});
    session.abandon();
    rix::log::flush();
    return f.exit_code();
  };
  while (!session.finished()) {
    auto next = reader.next();
    if (!next) {
      const auto& e = next.error();
      const auto* io = e.as<ProtocolError::Io>();
      const bool os_error = io && io->errnum != 0;
      return fail_with({os_error ? MuxerFailure::Kind::Io : MuxerFailure::Kind::Protocol, e.display()});
    }
    if (!*next) return fail_with({MuxerFailure::Kind::Protocol, "input ended before the finish message"});
    if (auto handled = session.handle(**next); !handled) return fail_with(handled.error());
  }
  rix::log::flush();
  return kExitOk;
}

}  // namespace rix::muxer_protocol
