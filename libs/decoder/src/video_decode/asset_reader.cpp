#include "rix/decoder/video_decode/asset_reader.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/base/utf8.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::decoder::video_decode {
namespace {

std::string av_text(int code) { return media_core::FfmpegError{code}.display(); }

struct FrameFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

}  // namespace

int reader_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 6u));
}

// One open demuxer and codec positioned at a start time.
struct AVAssetReaderDecoder::Reader {
  media_core::InputPtr input;
  media_core::CodecContextPtr codec;
  media_core::PacketPtr packet{av_packet_alloc()};
  int stream_index = -1;
  AVRational time_base{1, 1};
  std::uint32_t pixel_format = 0;
  bool flushed = false;   // the flush packet has been sent
  bool finished = false;  // drained, or cancelled
};

namespace {

using Reader = AVAssetReaderDecoder::Reader;

// Opens the file, its best video stream and a decoder for it.
std::expected<std::unique_ptr<Reader>, std::string> open_reader(const std::filesystem::path& path, bool open_codec) {
  auto r = std::make_unique<Reader>();
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
    return std::unexpected(fmt::format("Failed to open video input '{}': {}", path.string(), av_text(rc)));
  r->input.reset(raw);
  if (int rc = avformat_find_stream_info(r->input.get(), nullptr); rc < 0)
    return std::unexpected(fmt::format("Failed to open video input '{}': {}", path.string(), av_text(rc)));
  r->stream_index = av_find_best_stream(r->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (r->stream_index < 0) return std::unexpected(fmt::format("No video stream in '{}'", path.string()));
  const AVStream* stream = r->input->streams[r->stream_index];
  r->time_base = stream->time_base;
  r->codec.reset(avcodec_alloc_context3(nullptr));
  if (!r->codec) return std::unexpected(fmt::format("decoder context / {}", av_text(AVERROR(ENOMEM))));
  if (int rc = avcodec_parameters_to_context(r->codec.get(), stream->codecpar); rc < 0)
    return std::unexpected(fmt::format("decoder context / {}", av_text(rc)));
  const AVCodec* codec = avcodec_find_decoder(r->codec->codec_id);
  if (codec == nullptr) return std::unexpected(fmt::format("video decoder / {}", av_text(AVERROR_DECODER_NOT_FOUND)));
  if (open_codec) {
    // libavcodec reads the thread settings only when the codec is opened.
    r->codec->thread_count = reader_thread_count();
    r->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r->codec->pkt_timebase = stream->time_base;
    if (int rc = avcodec_open2(r->codec.get(), codec, nullptr); rc < 0)
      return std::unexpected(fmt::format("video decoder / {}", av_text(rc)));
  }
  return r;
}

}  // namespace

AVAssetReaderDecoder::AVAssetReaderDecoder(AVAssetReaderDecoder&&) noexcept = default;
AVAssetReaderDecoder& AVAssetReaderDecoder::operator=(AVAssetReaderDecoder&&) noexcept = default;
AVAssetReaderDecoder::~AVAssetReaderDecoder() = default;

double AVAssetReaderDecoder::snapped(double time) const {
  if (keyframe_index_ && !keyframe_index_->keyframes.empty()) return keyframe_index_->keyframe_time_at_or_before(time);
  return time;
}

namespace {

// Positions an open reader at the key packet at or before `start_time` (by
// the stream's own timestamps); every frame from there on is handed out.
std::expected<void, std::string> seek_reader(Reader& r, double start_time) {
  const AVStream* stream = r.input->streams[r.stream_index];
  std::int64_t ts = 0;
  if (start_time > 0.0 && std::isfinite(start_time))
    ts = static_cast<std::int64_t>(std::llround(start_time * static_cast<double>(stream->time_base.den) /
                                                static_cast<double>(stream->time_base.num)));
  if (stream->start_time != AV_NOPTS_VALUE) ts = std::max(ts, stream->start_time);
  if (int rc = av_seek_frame(r.input.get(), r.stream_index, ts, AVSEEK_FLAG_BACKWARD); rc < 0)
    return std::unexpected(fmt::format("reader.start_reading: {}", av_text(rc)));
  avcodec_flush_buffers(r.codec.get());
  r.flushed = false;
  r.finished = false;
  return {};
}

// The reader of `path` started at `start_time` (step "get_reader_track_output").
std::expected<std::unique_ptr<Reader>, std::string> start_reader(const std::filesystem::path& path,
                                                                 std::uint32_t pixel_format, double start_time,
                                                                 const ReaderFaults* faults) {
  if (!utf8::is_valid(path.native())) return std::unexpected(fmt::format("Invalid UTF-8 in path: {:?}", path.native()));
  if (faults != nullptr && faults->on_open) {
    if (auto e = faults->on_open()) return std::unexpected(*e);
  }
  auto r = open_reader(path, true);
  if (!r) return r;
  (*r)->pixel_format = pixel_format;
  if (start_time > 0.0 && std::isfinite(start_time)) {
    if (auto sought = seek_reader(**r, start_time); !sought) return std::unexpected(sought.error());
  }
  return r;
}

}  // namespace

std::expected<AVAssetReaderDecoder, std::string> AVAssetReaderDecoder::new_with_keyframe_index(
    const std::filesystem::path& path, double start_time, std::shared_ptr<const KeyframeIndex> keyframe_index,
    std::shared_ptr<const ReaderFaults> faults) {
  AVAssetReaderDecoder d;
  d.path_ = path;
  d.keyframe_index_ = std::move(keyframe_index);
  d.faults_ = std::move(faults);
  if (d.keyframe_index_ && d.keyframe_index_->pixel_format) {
    d.pixel_format_ = *d.keyframe_index_->pixel_format;
    d.width_ = d.keyframe_index_->dimensions.first;
    d.height_ = d.keyframe_index_->dimensions.second;
  } else {
    auto probe = open_reader(path, false);
    if (!probe) return std::unexpected(probe.error());
    auto format = pixel_to_pixel_format((*probe)->codec->pix_fmt);
    if (!format) return std::unexpected(format.error());
    d.pixel_format_ = *format;
    d.width_ = static_cast<std::uint32_t>(std::max((*probe)->codec->width, 0));
    d.height_ = static_cast<std::uint32_t>(std::max((*probe)->codec->height, 0));
  }
  const double start = d.snapped(start_time);
  auto reader = start_reader(path, d.pixel_format_, start, d.faults_.get());
  if (!reader) return std::unexpected(reader.error());
  d.reader_ = std::move(*reader);
  d.start_time_ = start;
  return d;
}

std::expected<void, std::string> AVAssetReaderDecoder::reset(double requested_time) {
  if (reader_) reader_->finished = true;  // cancelReading
  const double start = snapped(requested_time);
  if (faults_ && faults_->on_open) {
    if (auto e = faults_->on_open()) return std::unexpected(*e);
  }
  // The demuxer and codec already open are positioned again by a seek: a
  // reopen would probe the file and start the codec's threads again. A
  // reader whose seek fails is reopened.
  if (reader_ && seek_reader(*reader_, start)) {
    start_time_ = start;
    return {};
  }
  auto reader = start_reader(path_, pixel_format_, start, nullptr);
  if (!reader) return std::unexpected(reader.error());
  reader_ = std::move(*reader);
  start_time_ = start;
  return {};
}

std::expected<std::optional<SampleBuffer>, std::string> AVAssetReaderDecoder::copy_next_sample_buffer() {
  if (!reader_ || reader_->finished) return std::optional<SampleBuffer>{};
  if (faults_ && faults_->on_read) {
    if (auto e = faults_->on_read()) return std::unexpected(*e);
  }
  Reader& r = *reader_;
  for (;;) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const int got = avcodec_receive_frame(r.codec.get(), frame.get());
    if (got == 0) {
      SampleBuffer sample;
      const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                               : frame->pts != AV_NOPTS_VALUE                 ? frame->pts
                                                                              : 0;
      sample.pts_value = pts * r.time_base.num;
      sample.pts_timescale = r.time_base.den;
      sample.image.emplace(std::shared_ptr<const AVFrame>(frame.release(), FrameFree{}), r.pixel_format);
      return sample;
    }
    if (got == AVERROR_EOF) {
      r.finished = true;
      return std::optional<SampleBuffer>{};
    }
    if (got != AVERROR(EAGAIN)) return std::unexpected(fmt::format("decode / {}", av_text(got)));
    if (r.flushed) {
      r.finished = true;
      return std::optional<SampleBuffer>{};
    }
    const int rc = av_read_frame(r.input.get(), r.packet.get());
    if (rc == AVERROR_EOF) {
      // The flush packet makes the codec hand out the frames it still holds.
      r.flushed = true;
      avcodec_send_packet(r.codec.get(), nullptr);
      continue;
    }
    if (rc < 0) return std::unexpected(fmt::format("read / {}", av_text(rc)));
    if (r.packet->stream_index != r.stream_index) {
      av_packet_unref(r.packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(r.codec.get(), r.packet.get());
    av_packet_unref(r.packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(fmt::format("decode / {}", av_text(sent)));
  }
}

}  // namespace rix::decoder::video_decode
