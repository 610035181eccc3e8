#include "rix/decoder/avassetreader/decoder_thread.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::decoder::avassetreader {
namespace {

constexpr std::string_view kTarget = "rix_rendering::decoder::avassetreader";
constexpr std::uint32_t kMaxBatchSpread = 45;

std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::expected<DecoderReady, std::string> probe(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
    return std::unexpected(media_core::FfmpegError{rc}.display());
  media_core::InputPtr input(raw);
  if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
    return std::unexpected(media_core::FfmpegError{rc}.display());
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(std::string("No video stream found"));
  media_core::CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return std::unexpected(media_core::FfmpegError{AVERROR(ENOMEM)}.display());
  if (int rc = avcodec_parameters_to_context(ctx.get(), input->streams[index]->codecpar); rc < 0)
    return std::unexpected(media_core::FfmpegError{rc}.display());
  const AVCodec* codec = avcodec_find_decoder(ctx->codec_id);
  if (codec == nullptr) return std::unexpected(media_core::FfmpegError{AVERROR_DECODER_NOT_FOUND}.display());
  if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
    return std::unexpected(media_core::FfmpegError{rc}.display());
  if (ctx->coded_width <= 0 || ctx->coded_height <= 0) return std::unexpected(std::string("Invalid video dimensions"));
  return DecoderReady{static_cast<std::uint32_t>(ctx->coded_width), static_cast<std::uint32_t>(ctx->coded_height),
                      DecoderType::AssetReader};
}

// The state one decoder thread owns.
struct ThreadState {
  std::filesystem::path path;
  double fps = 30.0;
  const ReaderOptions* options = nullptr;
  std::deque<PendingFrameRequest> deferred;
  DecodedFrameCache frames;
  std::shared_ptr<const video_decode::KeyframeIndex> keyframe_index;
  std::optional<ReaderPool> pool;

  std::optional<PendingFrameRequest> to_pending(VideoDecoderMessage message) const {
    GetFrame& get = message;
    if (get.reply.is_closed()) return std::nullopt;
    const std::uint32_t frame = get.frame_index ? *get.frame_index : frame_at_time(get.requested_time, fps);
    return PendingFrameRequest{std::move(get.reply), frame, get.tolerance_frames};
  }

  // One turn; false when the request channel has closed.
  bool turn(RequestReceiver& requests);
  void decode_for(std::vector<PendingFrameRequest> remaining, bool scrubbing);
};

bool ThreadState::turn(RequestReceiver& requests) {
  std::vector<PendingFrameRequest> batch;
  batch.reserve(8);
  const bool from_deferred = !deferred.empty();
  if (from_deferred) {
    if (deferred.front().requester_gone()) {
      deferred.pop_front();
      return true;
    }
    batch.push_back(std::move(deferred.front()));
    deferred.pop_front();
    while (!deferred.empty() && minus(deferred.front().frame, batch.back().frame) <= kMaxBatchSpread) {
      if (!deferred.front().requester_gone()) batch.push_back(std::move(deferred.front()));
      deferred.pop_front();
    }
  } else {
    std::optional<VideoDecoderMessage> first;
    if (pool) {
      auto got = requests.recv_blocking_for(options->idle_release);
      if (!got) {
        if (got.error() == rt::TryRecvError::Disconnected) return false;
        frames.clear();  // idle release: every reader and its permit go
        pool.reset();
        return true;
      }
      first = std::move(*got);
    } else {
      first = requests.recv_blocking();
      if (!first) return false;
    }
    if (auto p = to_pending(std::move(*first))) batch.push_back(std::move(*p));
    for (;;) {
      auto more = requests.try_recv();
      if (!more) break;
      if (auto p = to_pending(std::move(*more))) batch.push_back(std::move(*p));
    }
  }
  if (batch.empty()) return true;
  std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  if (!from_deferred) {
    for (std::size_t i = 1; i < batch.size(); ++i) {
      if (minus(batch[i].frame, batch[i - 1].frame) > kMaxBatchSpread) {
        for (std::size_t j = i; j < batch.size(); ++j) deferred.push_back(std::move(batch[j]));
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i), batch.end());
        break;
      }
    }
  }
  const bool scrubbing = pool ? pool->scrub_detector().record_request(batch.front().frame) : false;
  auto remaining = frames.serve_from_cache(std::move(batch));
  if (!remaining.empty()) decode_for(std::move(remaining), scrubbing);
  return true;
}

void ThreadState::decode_for(std::vector<PendingFrameRequest> remaining, bool scrubbing) {
  BatchFacts facts;
  facts.min_frame = remaining.front().frame;
  facts.max_frame = remaining.front().frame;
  facts.min_needed = std::numeric_limits<std::uint32_t>::max();
  for (const auto& r : remaining) {
    facts.min_frame = std::min(facts.min_frame, r.frame);
    facts.max_frame = std::max(facts.max_frame, r.frame);
    facts.min_needed = std::min(facts.min_needed, minus(r.frame, r.tolerance_frames));
  }
  facts.requested_time = static_cast<double>(facts.min_frame) / fps;
  if (!pool) {
    auto opened = ReaderPool::open(path, keyframe_index, *options);
    if (!opened) {
      log::warn(kTarget, "Failed to initialize video reader on demand", {{"error", opened.error()}});
      return;  // the replies are dropped with the requests
    }
    pool.emplace(std::move(*opened));
  }
  std::erase_if(remaining, [](const PendingFrameRequest& r) { return r.requester_gone(); });
  if (remaining.empty()) return;
  const DecodeWindow window = pool->choose_reader(facts, scrubbing, frames);
  PassFacts pass = pool->decode_pass(window, facts, fps, remaining, frames);
  pool->record_pass(pass, window, facts, !remaining.empty(), frames);
  pool->update_position(facts.max_frame, fps, pass);
  const std::uint32_t estimate = pool->total_frames_estimate();
  // A pass that read nothing because its reads kept failing is a failure,
  // not the end of the video: its requests get no substitute frame.
  const bool allow_fallback = (pass.frames_iterated == 0 && !pass.read_error) || scrubbing ||
                              pool->decoders()[pool->current()].reached_eof ||
                              (estimate != 0 && facts.min_frame > minus(estimate, 120));
  frames.serve_remaining(std::move(remaining), allow_fallback, pass.retained, pass.frames_iterated);
}

}  // namespace

void AVAssetReaderDecoder::run_decoder_loop(const std::filesystem::path& path, double fps, RequestReceiver requests,
                                            ReadySender ready, const ReaderOptions& options) {
  auto probed = probe(path);
  const bool ok = probed.has_value();
  (void)ready.send(std::move(probed));
  if (!ok) return;
  ThreadState state;
  state.path = path;
  state.fps = fps > 0.0 && std::isfinite(fps) ? fps : 30.0;
  state.options = &options;
  while (state.turn(requests)) {
  }
}

void AVAssetReaderDecoder::spawn(const std::string& /*name*/, std::filesystem::path path, double fps,
                                 RequestReceiver requests, ReadySender ready, ReaderOptions options) {
  try {
    std::thread([path = std::move(path), fps, requests = std::move(requests), ready = std::move(ready),
                 options = std::move(options)]() mutable {
      run_decoder_loop(path, fps, std::move(requests), std::move(ready), options);
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

AssetReaderSpawner asset_reader_spawner(ReaderOptions options) {
  return [options = std::move(options)](const std::string& name, const std::filesystem::path& path, double fps,
                                        RequestReceiver requests, ReadySender ready) {
    AVAssetReaderDecoder::spawn(name, path, fps, std::move(requests), std::move(ready), options);
  };
}

}  // namespace rix::decoder::avassetreader
