#include "rix/decoder/ffmpeg_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/media_core/input.h"

namespace rix::decoder {

namespace {

constexpr std::string_view kTarget = "rix_video_decode::ffmpeg";

void log_message(log::Level level, std::string message) { log::emit(level, kTarget, message, {{"message", message}}); }

AVPixelFormat pick_hw_format(AVCodecContext* ctx, const AVPixelFormat* offered) {
  const auto* wanted = static_cast<const AVPixelFormat*>(ctx->opaque);
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p)
    if (wanted != nullptr && *p == *wanted) return *p;
  return AV_PIX_FMT_NONE;
}

std::string ffmpeg_text(int code) { return FfmpegError{code}.display(); }

}  // namespace

const HwDecoderLimits& hw_decoder_limits() {
  static const HwDecoderLimits limits;
  return limits;
}

std::optional<AVHWDeviceType> preferred_hw_device(bool hw_accel, const std::filesystem::path& dri_dir) {
  if (!hw_accel) return std::nullopt;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec))
    if (entry.path().filename().string().starts_with("renderD")) return AV_HWDEVICE_TYPE_VAAPI;
  return std::nullopt;
}

int software_thread_count(std::uint32_t width, std::uint32_t height, unsigned cpus) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const int n = static_cast<int>(std::max(cpus, 1u));
  if (pixels > 8'294'400) return 0;
  if (pixels > 2'073'600) return std::clamp(n, 2, 8);
  return std::clamp(n, 2, 6);
}

Result<media_core::segmented_input::SegmentedInput, std::string> open_fragmented_input(
    const std::filesystem::path& folder) {
  const auto init = folder / "init.mp4";
  std::error_code ec;
  if (!std::filesystem::exists(init, ec) || ec)
    return std::unexpected(fmt::format("init.mp4 not found in fragmented directory: {}", folder.string()));
  std::vector<std::filesystem::path> segments;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("read fragmented directory / {}", ec.message()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("read fragmented directory / {}", ec.message()));
    const auto& p = it->path();
    // A name that is only ".m4s" has no extension.
    if (p.extension() == ".m4s" && p.stem() != "") segments.push_back(p);
  }
  if (segments.empty())
    return std::unexpected(fmt::format("no .m4s segments found in fragmented directory: {}", folder.string()));
  std::stable_sort(segments.begin(), segments.end());
  auto opened = media_core::segmented_input::SegmentedInput::open_files(init, segments);
  if (!opened) return std::unexpected(fmt::format("open fragmented video / {}", opened.error().display()));
  return std::move(*opened);
}

AVFormatContext* FFmpegDecoder::format_context() const {
  if (const auto* f = std::get_if<FileInput>(&input_)) return f->context.get();
  return std::get<media_core::segmented_input::SegmentedInput>(input_).context();
}

Result<FFmpegDecoder, std::string> FFmpegDecoder::open(const std::filesystem::path& path, DecoderOptions options) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    auto seg = open_fragmented_input(path);
    if (!seg) return std::unexpected(seg.error());
    return from_input(FFmpegInput(std::move(*seg)), std::move(options));
  }
  auto file = media_core::open_input(path);
  if (!file) return std::unexpected(file.error().display());
  return from_input(FFmpegInput(FileInput{std::move(*file)}), std::move(options));
}

Result<FFmpegDecoder, std::string> FFmpegDecoder::from_input(FFmpegInput input, DecoderOptions options) {
  FFmpegDecoder d;
  d.input_ = std::move(input);
  AVFormatContext* fmt_ctx = d.format_context();
  const int index = av_find_best_stream(fmt_ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(std::string("no video stream"));
  const AVStream& stream = *fmt_ctx->streams[index];
  auto ctx = media_core::context_from_stream(stream);
  if (!ctx) return std::unexpected(fmt::format("decoder context / {}", ffmpeg_text(ctx.error())));
  d.codec_ = std::move(*ctx);
  AVCodecContext& c = *d.codec_;
  d.width_ = static_cast<std::uint32_t>(std::max(c.width, 0));
  d.height_ = static_cast<std::uint32_t>(std::max(c.height, 0));
  d.stream_index_ = index;
  d.start_time_ = stream.start_time;
  d.time_base_ = stream.time_base;
  d.frame_rate_ = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  c.time_base = stream.time_base;
  c.pkt_timebase = stream.time_base;

  const AVCodec* codec = avcodec_find_decoder(c.codec_id);
  bool software = true;
  if (options.hw_device) {
    const HwDecoderLimits& limits = hw_decoder_limits();
    if (d.width_ > limits.max_width || d.height_ > limits.max_height || !limits.supported) {
      log_message(log::Level::Warn,
                  fmt::format("Video dimensions {}x{} exceed hardware decoder limits ({}x{}), using software decode",
                              d.width_, d.height_, limits.max_width, limits.max_height));
    } else {
      auto setup = [&]() -> std::expected<void, std::string> {
        if (codec == nullptr) return std::unexpected(std::string("no codec"));
        const AVCodecHWConfig* config = nullptr;
        for (int i = 0;; ++i) {
          const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, i);
          if (cfg == nullptr) break;
          if (cfg->device_type == *options.hw_device && (cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
            config = cfg;
            break;
          }
        }
        if (config == nullptr) return std::unexpected(std::string("no hw config"));
        AVBufferRef* device = nullptr;
        const int r = options.create_device ? options.create_device(&device, *options.hw_device)
                                            : av_hwdevice_ctx_create(&device, *options.hw_device, nullptr, nullptr, 0);
        if (r < 0 || device == nullptr) return std::unexpected(std::string("failed to create hw device context"));
        d.hw_device_.reset(device);
        d.hw_format_ = std::make_unique<AVPixelFormat>(config->pix_fmt);
        c.opaque = d.hw_format_.get();
        c.get_format = pick_hw_format;
        c.hw_device_ctx = av_buffer_ref(device);
        return {};
      }();
      if (setup) {
        software = false;
        log_message(log::Level::Info, fmt::format("Using hardware acceleration for {}x{} video (device: {})", d.width_,
                                                  d.height_, av_hwdevice_get_type_name(*options.hw_device)));
      } else {
        log_message(log::Level::Warn,
                    fmt::format("Failed to enable hardware decoder: {}, falling back to optimized software decode",
                                setup.error()));
      }
    }
  }
  if (software) {
    long online = options.cpus > 0 ? static_cast<long>(options.cpus) : sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned cpus = static_cast<unsigned>(std::max(online, 1L));
    d.thread_count_ = software_thread_count(d.width_, d.height_, cpus);
    // Before the open: FFmpeg reads the threading set-up only there.
    c.thread_count = d.thread_count_;
    c.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    log_message(
        log::Level::Info,
        fmt::format("Software decode configured: {}x{}, thread_count={}, thread_type=frame+slice, cpus={}", d.width_,
                    d.height_, d.thread_count_ == 0 ? std::string("auto") : std::to_string(d.thread_count_), cpus));
  }
  if (const int r = media_core::open_decoder(c, AVMEDIA_TYPE_VIDEO); r < 0)
    return std::unexpected(fmt::format("video decoder / {}", ffmpeg_text(r)));
  return d;
}

std::expected<void, FfmpegError> FFmpegDecoder::reset(double seconds) {
  // Relative to the stream's start, like the frame numbers.
  double target = std::isnan(seconds) ? 0.0 : seconds * 1'000'000.0;
  if (start_time_ != AV_NOPTS_VALUE)
    target += static_cast<double>(av_rescale_q(start_time_, time_base_, AV_TIME_BASE_Q));
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t ts = target >= kMax    ? std::numeric_limits<std::int64_t>::max()
                          : target <= -kMax ? std::numeric_limits<std::int64_t>::min()
                                            : static_cast<std::int64_t>(target);
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
  drained_ = false;
  int r = 0;
  if (auto* seg = std::get_if<media_core::segmented_input::SegmentedInput>(&input_)) {
    auto s = seg->seek(ts);
    if (!s) return std::unexpected(s.error());
  } else {
    r = avformat_seek_file(format_context(), -1, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
  }
  if (r < 0) return std::unexpected(FfmpegError{r});
  return {};
}

Result<std::optional<media_core::PacketPtr>, FfmpegError> FFmpegDecoder::next_packet() {
  media_core::PacketPtr pkt(av_packet_alloc());
  if (!pkt) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  if (auto* seg = std::get_if<media_core::segmented_input::SegmentedInput>(&input_)) {
    auto r = seg->read_packet(*pkt);
    if (!r) {
      if (r.error().code == AVERROR_EOF) return std::optional<media_core::PacketPtr>{};
      return std::unexpected(r.error());
    }
    return std::optional<media_core::PacketPtr>(std::move(pkt));
  }
  for (int errors = 0;;) {
    const int r = av_read_frame(format_context(), pkt.get());
    if (r >= 0) return std::optional<media_core::PacketPtr>(std::move(pkt));
    if (r == AVERROR_EOF) return std::optional<media_core::PacketPtr>{};
    // Skip a damaged packet, but a read that keeps failing is the input's
    // error, not an endless loop.
    if (++errors >= kMaxConsecutiveReadErrors) return std::unexpected(FfmpegError{r});
  }
}

Result<std::optional<media_core::FramePtr>, FfmpegError> FFmpegDecoder::next_frame() {
  media_core::FramePtr frame(av_frame_alloc());
  if (!frame) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  for (;;) {
    if (drained_) return std::optional<media_core::FramePtr>{};
    int r = avcodec_receive_frame(codec_.get(), frame.get());
    if (r == AVERROR(EAGAIN) && !draining_) {
      auto pkt = next_packet();
      if (!pkt) return std::unexpected(pkt.error());
      if (!*pkt) {
        // End of input: the flush packet makes the codec give up the frames
        // it still holds.
        draining_ = true;
        const int s = avcodec_send_packet(codec_.get(), nullptr);
        if (s < 0 && s != AVERROR_EOF) return std::unexpected(FfmpegError{s});
        continue;
      }
      if ((**pkt)->stream_index != stream_index_) continue;
      const int s = avcodec_send_packet(codec_.get(), (*pkt)->get());
      if (s == AVERROR_EOF) {
        draining_ = true;
        continue;
      }
      if (s < 0 && s != AVERROR(EAGAIN)) return std::unexpected(FfmpegError{s});
      continue;
    }
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining_)) {
      drained_ = true;
      return std::optional<media_core::FramePtr>{};
    }
    if (r < 0) return std::unexpected(FfmpegError{r});
    if (frame->pts == AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
    if (hw_format_ && frame->format == *hw_format_) {
      media_core::FramePtr sw(av_frame_alloc());
      if (sw && av_hwframe_transfer_data(sw.get(), frame.get(), 0) >= 0) {
        av_frame_copy_props(sw.get(), frame.get());
        return std::optional<media_core::FramePtr>(std::move(sw));
      }
    }
    return std::optional<media_core::FramePtr>(std::move(frame));
  }
}

}  // namespace rix::decoder
