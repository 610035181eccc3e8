// g++ 12 reports values moved through the one-shot receives as maybe
// uninitialised (a false positive of its expected<> flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "rix/decoder/decoder_handle.h"

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::decoder {

namespace {
constexpr std::string_view kTarget = "rix_rendering::decoder";
using ReadyValue = Result<DecoderReady, std::string>;

// What a bounded wait for the ready value gave.
struct ReadyOutcome {
  enum class Kind : std::uint8_t { Ready, Error, Closed, TimedOut } kind;
  DecoderReady ready;
  std::string text;
};

asio::awaitable<ReadyOutcome> wait_ready(rt::OneshotReceiver<ReadyValue> rx, std::chrono::milliseconds limit) {
  auto op = rx.recv();
  auto waited = co_await rt::timeout(limit, std::move(op));
  if (!waited) co_return ReadyOutcome{ReadyOutcome::Kind::TimedOut, {}, {}};
  if (!*waited) co_return ReadyOutcome{ReadyOutcome::Kind::Closed, {}, "channel closed"};
  if (!**waited) co_return ReadyOutcome{ReadyOutcome::Kind::Error, {}, (**waited).error()};
  co_return ReadyOutcome{ReadyOutcome::Kind::Ready, ***waited, {}};
}

std::shared_ptr<AsyncVideoDecoderHandle> make_handle(RequestSender sender, const DecoderReady& r, double offset) {
  return std::make_shared<AsyncVideoDecoderHandle>(AsyncVideoDecoderHandle{.sender = std::move(sender),
                                                                           .width = r.width,
                                                                           .height = r.height,
                                                                           .decoder_type = r.decoder_type,
                                                                           .start_offset = offset});
}
}  // namespace

std::chrono::milliseconds AsyncVideoDecoderHandle::frame_timeout() const {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels <= 2'000'000) return std::chrono::milliseconds(2'000);
  if (pixels <= 4'000'000) return std::chrono::milliseconds(3'000);
  return std::chrono::milliseconds(4'000);
}

asio::awaitable<std::optional<DecodedFrame>> request_frame(DecoderHandlePtr handle, double time,
                                                           std::chrono::milliseconds timeout, std::uint32_t window,
                                                           std::optional<std::uint32_t> index) {
  auto [tx, rx] = rt::oneshot<FrameReply>();
  const double request_time = time + handle->start_offset;
  // An index names a frame of the segment's own video only without offset.
  if (handle->start_offset != 0.0) index.reset();
  auto sent = handle->sender.try_send(GetFrame{request_time, window, std::move(tx), index});
  if (!sent) {
    log::warn(kTarget, "decoder thread is gone; frame request dropped", {{"time", request_time}});
    co_return std::nullopt;
  }
  auto op = rx.recv();
  auto waited = co_await rt::timeout(timeout, std::move(op));
  if (!waited) {
    log::warn(kTarget, "Frame decode request timed out",
              {{"time", request_time}, {"timeout_ms", static_cast<std::int64_t>(timeout.count())}});
    co_return std::nullopt;
  }
  if (!*waited) co_return std::nullopt;
  co_return std::move((*waited)->first);
}

asio::awaitable<std::optional<DecodedFrame>> get_frame_with_timeout(DecoderHandlePtr handle, double time,
                                                                    std::chrono::milliseconds timeout,
                                                                    std::uint32_t window,
                                                                    std::optional<std::uint32_t> index) {
  auto fallback = handle->software_fallback;
  if (!fallback) {
    auto op = request_frame(handle, time, timeout, window, index);
    co_return co_await std::move(op);
  }
  if (const auto* set = fallback->decoder.get()) {
    if (!*set) co_return std::nullopt;
    auto op = request_frame(**set, time, timeout, window, index);
    co_return co_await std::move(op);
  }
  auto own = request_frame(handle, time, timeout, window, index);
  auto frame = co_await std::move(own);
  if (frame) co_return frame;
  const double offset = handle->start_offset;
  auto init = [fallback, offset]() -> asio::awaitable<std::optional<Result<DecoderHandlePtr, std::string>>> {
    log::warn(kTarget, "Video reader stopped returning frames; switching to software decoding",
              {{"name", fallback->name}});
    auto start = spawn_ffmpeg_decoder_handle(fallback->name, fallback->path, fallback->fps, offset, false);
    auto started = co_await std::move(start);
    if (!started) co_return Result<DecoderHandlePtr, std::string>(std::unexpected(started.error()));
    auto h = std::make_shared<AsyncVideoDecoderHandle>(**started);
    h->fallback_reason = "AVAssetReader returned no frame";
    co_return Result<DecoderHandlePtr, std::string>(DecoderHandlePtr(h));
  };
  auto cell = fallback->decoder.get_or_init(init);
  const auto* value = co_await std::move(cell);
  if (value == nullptr) co_return std::nullopt;
  if (!*value) {
    log::warn(kTarget, "Software video decoder fallback failed", {{"error", value->error()}});
    co_return std::nullopt;
  }
  auto op = request_frame(**value, time, timeout, window, index);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<DecodedFrame>> get_frame(DecoderHandlePtr handle, double time,
                                                       std::optional<std::uint32_t> index) {
  const auto timeout = handle->frame_timeout();
  const auto window = handle->cache_window;
  auto op = get_frame_with_timeout(std::move(handle), time, timeout, window, index);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<DecodedFrame>> get_frame_initial(DecoderHandlePtr handle, double time,
                                                               std::optional<std::uint32_t> index) {
  const auto window = std::min(handle->cache_window, 2u);
  auto op = get_frame_with_timeout(std::move(handle), time, std::chrono::milliseconds(10'000), window, index);
  co_return co_await std::move(op);
}

asio::awaitable<Result<DecoderHandlePtr, std::string>> spawn_ffmpeg_decoder_handle(std::string name,
                                                                                   std::filesystem::path path,
                                                                                   double fps, double start_offset,
                                                                                   bool hardware,
                                                                                   DecoderStartOptions options) {
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  auto [ready_tx, ready_rx] = rt::oneshot<ReadyValue>();
  FfmpegDecoderConfig config{.name = name,
                             .input = path,
                             .fps = fps,
                             .hw_accel = hardware,
                             .dri_dir = options.dri_dir,
                             .create_device = options.create_device};
  if (auto s = spawn_ffmpeg_decoder(std::move(config), std::move(rx), std::move(ready_tx)); !s)
    co_return std::unexpected(fmt::format("'{}' FFmpeg decoder / {}", name, s.error()));
  auto wait = wait_ready(std::move(ready_rx), options.init_timeout);
  const ReadyOutcome r = co_await std::move(wait);
  switch (r.kind) {
    case ReadyOutcome::Kind::Ready:
      log::info(kTarget, fmt::format("Video '{}' using {} decoder ({}x{})", name, display(r.ready.decoder_type),
                                     r.ready.width, r.ready.height));
      co_return DecoderHandlePtr(make_handle(std::move(tx), r.ready, start_offset));
    case ReadyOutcome::Kind::Error:
      co_return std::unexpected(fmt::format("'{}' FFmpeg decoder initialization failed: {}", name, r.text));
    case ReadyOutcome::Kind::Closed:
      co_return std::unexpected(fmt::format("'{}' FFmpeg decoder channel closed: {}", name, r.text));
    case ReadyOutcome::Kind::TimedOut: break;
  }
  co_return std::unexpected(
      fmt::format("'{}' FFmpeg decoder timed out after 30s initializing: {}", name, path.string()));
}

asio::awaitable<Result<DecoderHandlePtr, std::string>> spawn_decoder(std::string name, std::filesystem::path path,
                                                                     double fps, double start_offset, bool force_ffmpeg,
                                                                     DecoderStartOptions options) {
  std::error_code ec;
  const bool segmented = std::filesystem::is_directory(path, ec);
  if (force_ffmpeg || segmented || !options.asset_reader) {
    log::info(kTarget, fmt::format("Video '{}' using FFmpeg decoder", name),
              {{"force_ffmpeg", force_ffmpeg}, {"segmented", segmented}});
    auto op = spawn_ffmpeg_decoder_handle(name, path, fps, start_offset, true, options);
    co_return co_await std::move(op);
  }
  std::string reader_failure;
  {
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    auto [ready_tx, ready_rx] = rt::oneshot<ReadyValue>();
    options.asset_reader(name, path, fps, std::move(rx), std::move(ready_tx));
    auto wait = wait_ready(std::move(ready_rx), options.init_timeout);
    const ReadyOutcome r = co_await std::move(wait);
    switch (r.kind) {
      case ReadyOutcome::Kind::Ready: {
        log::info(kTarget, fmt::format("Video '{}' using {} decoder ({}x{})", name, display(r.ready.decoder_type),
                                       r.ready.width, r.ready.height));
        auto h = make_handle(std::move(tx), r.ready, start_offset);
        h->software_fallback = std::make_shared<SoftwareFallback>();
        h->software_fallback->path = path;
        h->software_fallback->name = name;
        h->software_fallback->fps = fps;
        co_return DecoderHandlePtr(h);
      }
      case ReadyOutcome::Kind::Error:
        reader_failure = fmt::format("AVAssetReader initialization failed: {}", r.text);
        break;
      case ReadyOutcome::Kind::Closed: reader_failure = fmt::format("AVAssetReader channel closed: {}", r.text); break;
      case ReadyOutcome::Kind::TimedOut:
        reader_failure = fmt::format("AVAssetReader timed out after 30s initializing: {}", path.string());
        break;
    }
  }
  log::warn(kTarget, "AVAssetReader failed, falling back to FFmpeg decoder",
            {{"name", name}, {"error", reader_failure}});
  auto op = spawn_ffmpeg_decoder_handle(name, path, fps, start_offset, true, options);
  auto started = co_await std::move(op);
  if (!started) {
    // Name both causes, the reader's first.
    const std::string& e = started.error();
    const std::string prefix = fmt::format("'{}' FFmpeg decoder ", name);
    std::string ffmpeg = e;
    if (e.starts_with(prefix + "initialization failed: "))
      ffmpeg = "FFmpeg: " + e.substr(prefix.size() + 23);
    else if (e.starts_with(prefix + "channel closed: "))
      ffmpeg = "FFmpeg channel: " + e.substr(prefix.size() + 16);
    else if (e.starts_with(prefix + "timed out"))
      ffmpeg = "FFmpeg timed out";
    else if (e.starts_with(fmt::format("'{}' FFmpeg decoder / ", name)))
      ffmpeg = "FFmpeg: " + e.substr(prefix.size() + 2);
    co_return std::unexpected(fmt::format("'{}' decoder failed - AVAssetReader: {}, {}", name, reader_failure, ffmpeg));
  }
  auto h = std::make_shared<AsyncVideoDecoderHandle>(**started);
  h->fallback_reason = reader_failure;
  log::info(kTarget, fmt::format("Video '{}' using {} decoder ({}x{}) after AVAssetReader failure", name,
                                 display(h->decoder_type), h->width, h->height));
  co_return DecoderHandlePtr(h);
}

}  // namespace rix::decoder
