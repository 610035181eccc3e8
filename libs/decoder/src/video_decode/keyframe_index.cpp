#include "rix/decoder/video_decode/keyframe_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "rix/decoder/messages.h"
#include "rix/log/log.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::decoder::video_decode {
namespace {

constexpr std::string_view kTarget = "rix_video_decode::avassetreader";
// A file whose reads keep failing without ever reaching its end would scan
// for ever; this many failed reads in a row end the scan with the error.
constexpr int kMaxConsecutiveReadErrors = 64;

std::string av_text(int code) { return media_core::FfmpegError{code}.display(); }

}  // namespace

std::expected<std::uint32_t, std::string> pixel_to_pixel_format(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12: return kPixelFormat420v;
    case AV_PIX_FMT_RGBA: return kPixelFormatRgba;
    case AV_PIX_FMT_BGRA: return kPixelFormatBgra;
    default: break;
  }
  const char* name = av_get_pix_fmt_name(format);
  const std::string text = name != nullptr ? name : "none";
  log::error(kTarget, "Unhandled pixel format encountered - no mapping to cv::PixelFormat available",
             {{"pixel_format", text}});
  return std::unexpected(
      fmt::format("Unsupported pixel format: {}. Supported formats: NV12, YUV420P, RGBA, BGRA", text));
}

std::expected<KeyframeIndex, std::string> KeyframeIndex::build(const std::filesystem::path& path) {
  const auto started = std::chrono::steady_clock::now();
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
    return std::unexpected(fmt::format("Failed to open video for keyframe scan: {}", av_text(rc)));
  media_core::InputPtr input(raw);
  if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
    return std::unexpected(fmt::format("Failed to open video for keyframe scan: {}", av_text(rc)));
  const int stream_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_index < 0) return std::unexpected(std::string("No video stream found"));
  const AVStream* stream = input->streams[stream_index];

  KeyframeIndex index;
  if (stream->avg_frame_rate.den != 0 && stream->avg_frame_rate.num != 0) index.fps = av_q2d(stream->avg_frame_rate);
  if (stream->duration >= 1)
    index.duration_secs = static_cast<double>(stream->time_base.num) * static_cast<double>(stream->duration) /
                          static_cast<double>(stream->time_base.den);

  media_core::CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return std::unexpected(fmt::format("decoder context / {}", av_text(AVERROR(ENOMEM))));
  if (int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar); rc < 0)
    return std::unexpected(fmt::format("decoder context / {}", av_text(rc)));
  if (avcodec_find_decoder(ctx->codec_id) == nullptr)
    return std::unexpected(fmt::format("video decoder / {}", av_text(AVERROR_DECODER_NOT_FOUND)));
  if (auto mapped = pixel_to_pixel_format(ctx->pix_fmt)) index.pixel_format = *mapped;
  index.dimensions = {static_cast<std::uint32_t>(std::max(ctx->width, 0)),
                      static_cast<std::uint32_t>(std::max(ctx->height, 0))};
  ctx.reset();

  media_core::PacketPtr packet(av_packet_alloc());
  int failures = 0;
  for (;;) {
    const int rc = av_read_frame(input.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      if (++failures >= kMaxConsecutiveReadErrors)
        return std::unexpected(fmt::format("Failed to read video for keyframe scan: {}", av_text(rc)));
      continue;
    }
    failures = 0;
    if (packet->stream_index == stream_index && (packet->flags & AV_PKT_FLAG_KEY) != 0) {
      const std::int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
      const double time = static_cast<double>(pts) * static_cast<double>(stream->time_base.num) /
                          static_cast<double>(stream->time_base.den);
      index.keyframes.push_back({frame_at_pts_seconds(time, index.fps), time});
    }
    av_packet_unref(packet.get());
  }
  const auto build_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info(kTarget, "Built keyframe index",
            {{"path", path.string()},
             {"keyframe_count", index.keyframes.size()},
             {"fps", index.fps},
             {"duration_secs", index.duration_secs},
             {"build_ms", static_cast<std::int64_t>(build_ms)}});
  return index;
}

std::vector<double> KeyframeIndex::get_strategic_positions(std::size_t count) const {
  const std::size_t n = keyframes.size();
  if (count == 0 || n == 0) return {0.0};
  std::vector<double> out;
  if (n <= count) {
    for (const auto& k : keyframes) out.push_back(k.time);
    return out;
  }
  out.push_back(keyframes.front().time);
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const double step = static_cast<double>(n - 1) / static_cast<double>(count - 1) * static_cast<double>(i);
    const double rounded = std::round(step);
    std::size_t at = rounded <= 0.0 ? 0 : static_cast<std::size_t>(rounded);
    at = std::min(at, n - 2);
    out.push_back(keyframes[at].time);
  }
  if (count > 1) out.push_back(keyframes.back().time);
  return out;
}

double KeyframeIndex::keyframe_time_at_or_before(double time) const {
  // Compared by time, not by frame slot: with a rate that is only an average
  // (variable frame rate) a keyframe just after the time can share its slot,
  // and a reader started there would never produce the requested frame.
  if (std::isnan(time)) return keyframes.front().time;
  const double limit = time + (fps > 0.0 ? kFrameEpsilon / fps : 0.0);
  auto it = std::upper_bound(keyframes.begin(), keyframes.end(), limit,
                             [](double t, const Keyframe& k) { return t < k.time; });
  if (it == keyframes.begin()) return keyframes.front().time;
  return std::prev(it)->time;
}

}  // namespace rix::decoder::video_decode
