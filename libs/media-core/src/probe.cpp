// Read-only questions about a media file: frame rate, duration, whether it
// opens, whether its video decodes, whether it decodes after seeking.

#include "rix/media_core/probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "rix/base/saturate.h"
#include "rix/media_core/input.h"

namespace rix::media_core {
namespace {

constexpr std::array<double, 8> kSeekFractions = {0.0, 0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9};
constexpr std::int64_t kSeekEndMarginUs = 250'000;
constexpr std::uint64_t kDecodeBudget = 100;
constexpr std::uint64_t kSeekBudget = 240;

std::string err(int code) { return media_info::ffmpeg_error_text(code); }

// The opened input and its video decoder, for both decoding probes.
struct VideoProbe {
  InputPtr input;
  int stream = -1;
  CodecContextPtr decoder;
};

Result<VideoProbe, std::string> open_video_probe(const std::filesystem::path& path) {
  VideoProbe p;
  auto in = open_input(path);
  if (!in) return std::unexpected(fmt::format("Failed to open file: {}", err(in.error().code)));
  p.input = std::move(*in);
  p.stream = av_find_best_stream(p.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (p.stream < 0) return std::unexpected(std::string("No video stream found"));
  auto ctx = context_from_stream(*p.input->streams[p.stream]);
  if (!ctx) return std::unexpected(fmt::format("Failed to create decoder context: {}", err(ctx.error())));
  if (const int r = open_decoder(**ctx, AVMEDIA_TYPE_VIDEO); r < 0)
    return std::unexpected(fmt::format("Failed to create video decoder: {}", err(r)));
  p.decoder = std::move(*ctx);
  return p;
}

// Reads on to the next packet of the video stream and sends it to the
// decoder: the send's result, or none at the end of the input.
std::optional<int> send_next_video_packet(VideoProbe& probe, AVPacket& pkt) {
  while (read_packet_skipping_errors(*probe.input, pkt) == 0) {
    if (pkt.stream_index != probe.stream) {
      av_packet_unref(&pkt);
      continue;
    }
    const int sent = avcodec_send_packet(probe.decoder.get(), &pkt);
    av_packet_unref(&pkt);
    return sent;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> rounded_frame_rate(AVRational rate) {
  if (rate.den == 0) return std::nullopt;
  const double v = std::round(static_cast<double>(rate.num) / static_cast<double>(rate.den));
  if (!(v > 0)) return 0;  // negative and NaN clamp to 0
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> get_video_fps(const std::filesystem::path& path) {
  QuietFfmpegLog quiet;
  auto in = open_input(path);
  if (!in) return std::nullopt;
  const int s = av_find_best_stream(in->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s < 0) return std::nullopt;
  return rounded_frame_rate((*in)->streams[s]->avg_frame_rate);
}

std::optional<MediaDuration> get_media_duration(const std::filesystem::path& path) {
  QuietFfmpegLog quiet;
  auto in = open_input(path);
  if (!in) return std::nullopt;
  const std::int64_t d = (*in)->duration;
  if (d <= 0) return std::nullopt;
  return MediaDuration{static_cast<std::uint64_t>(d / 1'000'000), static_cast<std::uint32_t>((d % 1'000'000) * 1000)};
}

bool probe_media_valid(const std::filesystem::path& path) {
  QuietFfmpegLog quiet;
  return open_input(path).has_value();
}

Result<void, std::string> probe_video_can_decode(const std::filesystem::path& path) {
  QuietFfmpegLog quiet;
  auto probe = RIX_TRY(open_video_probe(path));
  AVCodecContext* dec = probe.decoder.get();
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  std::uint64_t tried = 0;
  while (const auto sent = send_next_video_packet(probe, *pkt)) {
    ++tried;
    if (*sent < 0) {
      if (tried > kDecodeBudget - 1)
        return std::unexpected(fmt::format("Failed to send packet after {} attempts: {}", tried, err(*sent)));
      continue;
    }
    const int r = avcodec_receive_frame(dec, frame.get());
    if (r == 0) return {};
    if (r == AVERROR(EAGAIN)) continue;
    if (r == AVERROR_EOF) break;
    if (tried > kDecodeBudget - 1)
      return std::unexpected(fmt::format("Failed to decode frame after {} packets: {}", tried, err(r)));
  }
  if (const int r = avcodec_send_packet(dec, nullptr); r < 0)
    return std::unexpected(fmt::format("Failed to send EOF: {}", err(r)));
  for (;;) {
    const int r = avcodec_receive_frame(dec, frame.get());
    if (r == 0) return {};
    if (r == AVERROR(EAGAIN)) continue;
    if (r == AVERROR_EOF)
      return std::unexpected(fmt::format("No decodable frames found after trying {} packets", tried));
    return std::unexpected(fmt::format("Failed to receive frame after EOF: {}", err(r)));
  }
}

std::vector<std::int64_t> seek_probe_points(std::int64_t duration, unsigned count) {
  if (duration <= 0) return {0};
  const unsigned m = std::clamp(count, 3u, 9u) - 2;
  std::vector<unsigned> indexes = {0};
  for (unsigned t = 1; t <= m; ++t) indexes.push_back((7 * t + m / 2) / m);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::vector<std::int64_t> points;
  for (unsigned i : indexes) points.push_back(round_to_i64(kSeekFractions[i] * static_cast<double>(duration)));
  points.push_back(duration > kSeekEndMarginUs ? duration - kSeekEndMarginUs : 0);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

Result<void, std::string> probe_video_seek_points(const std::filesystem::path& path, unsigned count) {
  QuietFfmpegLog quiet;
  auto probe = RIX_TRY(open_video_probe(path));
  const auto points = seek_probe_points(probe.input->duration, count);
  AVFormatContext* input = probe.input.get();
  AVCodecContext* dec = probe.decoder.get();
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  for (const std::int64_t p : points) {
    avcodec_flush_buffers(dec);
    if (const int r = avformat_seek_file(input, -1, std::numeric_limits<std::int64_t>::min(), p, p, 0); r < 0)
      return std::unexpected(fmt::format("Failed to seek to {}us: {}", p, err(r)));
    std::uint64_t tried = 0;
    bool got = false;
    while (!got) {
      const auto sent = send_next_video_packet(probe, *pkt);
      if (!sent) break;
      ++tried;
      if (*sent < 0) {
        if (tried > kSeekBudget - 1)
          return std::unexpected(fmt::format("Failed to send packet after seeking to {}us: {}", p, err(*sent)));
        continue;
      }
      const int r = avcodec_receive_frame(dec, frame.get());
      if (r == 0) {
        got = true;
      } else if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
        if (tried > kSeekBudget - 1)
          return std::unexpected(
              fmt::format("No decodable frames found within {} packets after seeking to {}us", kSeekBudget, p));
      } else if (tried > kSeekBudget - 1) {
        return std::unexpected(fmt::format("Failed to decode after seeking to {}us: {}", p, err(r)));
      }
    }
    if (got) continue;
    if (const int r = avcodec_send_packet(dec, nullptr); r < 0)
      return std::unexpected(fmt::format("Failed to send EOF after seeking to {}us: {}", p, err(r)));
    for (;;) {
      const int r = avcodec_receive_frame(dec, frame.get());
      if (r == 0) break;
      if (r == AVERROR(EAGAIN)) continue;
      if (r == AVERROR_EOF) return std::unexpected(fmt::format("No decodable frames found after seeking to {}us", p));
      return std::unexpected(fmt::format("Failed to receive frame after EOF at {}us: {}", p, err(r)));
    }
  }
  return {};
}

}  // namespace rix::media_core
