#include "rix/decoder/avassetreader/reader_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rix/decoder/messages.h"
#include "rix/log/log.h"

namespace rix::decoder::avassetreader {
namespace {

constexpr std::string_view kTarget = "rix_rendering::decoder::avassetreader";

std::uint32_t sat_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t plus(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

std::expected<DecoderInstance, std::string> DecoderInstance::create(
    const std::filesystem::path& path, std::shared_ptr<const KeyframeIndex> keyframe_index, ReaderPermit permit,
    double start_time, std::shared_ptr<const video_decode::ReaderFaults> faults) {
  auto reader = video_decode::AVAssetReaderDecoder::new_with_keyframe_index(path, start_time, keyframe_index, faults);
  if (!reader) return std::unexpected(reader.error());  // the permit goes back here
  DecoderInstance d(std::move(*reader));
  d.path = path;
  d.last_success = Clock::now();
  d.permit = std::move(permit);
  d.keyframe_index = std::move(keyframe_index);
  d.faults = std::move(faults);
  return d;
}

bool DecoderInstance::reset(double time) {
  if (auto r = decoder.reset(time); !r) {
    log::error(kTarget, "Failed to reset decoder, marking as invalid",
               {{"requested_time", time}, {"error", r.error()}});
    consecutive_errors += 1;
    return false;
  }
  consecutive_empty = 0;
  consecutive_errors = 0;
  last_success = Clock::now();
  reached_eof = false;
  last_frame_number.reset();
  return true;
}

std::expected<ReaderPool, std::string> ReaderPool::open(const std::filesystem::path& path,
                                                        std::shared_ptr<const KeyframeIndex>& keyframe_index,
                                                        const ReaderOptions& options) {
  if (!keyframe_index) {
    if (auto built = KeyframeIndex::build(path))
      keyframe_index = std::make_shared<const KeyframeIndex>(std::move(*built));
  }
  const std::uint32_t fps = keyframe_index ? sat_u32(keyframe_index->fps) : 30;
  const double duration = keyframe_index ? keyframe_index->duration_secs : 0.0;
  multi_position::DecoderPoolManager manager({path, keyframe_index, duration, fps});
  auto permit = options.permits->acquire_for(options.permit_wait);
  if (!permit) return std::unexpected(std::string("Timed out waiting for an available video reader"));
  auto first = DecoderInstance::create(path, keyframe_index, std::move(*permit), 0.0, options.faults);
  if (!first) return std::unexpected(first.error());
  const std::uint32_t estimate = sat_u32(std::ceil(static_cast<double>(fps) * duration));
  log::info(kTarget, "Initialized multi-position decoder pool",
            {{"decoder_count", 1},
             {"optimal_pool_size", manager.optimal_pool_size()},
             {"reposition_threshold", manager.reposition_threshold()},
             {"fps", fps},
             {"duration_secs", duration},
             {"total_frames_estimate", estimate}});
  std::vector<DecoderInstance> decoders;
  decoders.push_back(std::move(*first));
  return ReaderPool(std::move(manager), std::move(decoders), estimate, options);
}

void ReaderPool::reset_reader(std::size_t i, double t) {
  decoders_[i].reset(t);
  manager_.set_position(i, static_cast<float>(decoders_[i].decoder.start_time()));
}

DecodeWindow ReaderPool::choose_reader(const BatchFacts& batch, bool scrubbing, DecodedFrameCache& cache) {
  const std::size_t n = decoders_.size();
  const double t = batch.requested_time;
  const auto choice = manager_.find_best_decoder_for_time_with_reuse_threshold(
      n, static_cast<float>(t), scrubbing ? 0.5f : manager_.reposition_threshold());
  std::size_t i = std::min(choice.decoder_id, n - 1);
  const std::uint32_t end = plus(batch.max_frame, scrubbing ? 22 : 90);
  // A reader parked at the requested time has already handed out the frame
  // there (its position is the last frame it read): reusing it would skip
  // that frame when the cache no longer holds it.
  const auto& last = decoders_[i].last_frame_number;
  const bool passed = last.has_value() && *last >= batch.min_frame;
  if (!choice.needs_reset && !passed) {
    current_ = i;
    return {minus(batch.min_frame, 45), end, false};
  }
  const std::size_t room = std::min(manager_.decoders().size(), manager_.optimal_pool_size());
  bool opened = false;
  if (scrubbing && n < room) {
    if (auto permit = options_.permits->try_acquire()) {
      auto created = DecoderInstance::create(decoders_.front().path, decoders_.front().keyframe_index,
                                             std::move(*permit), t, options_.faults);
      if (created) {
        decoders_.push_back(std::move(*created));
        manager_.set_position(n, static_cast<float>(decoders_.back().decoder.start_time()));
        log::info(kTarget, "Created decoder instance on demand for non-sequential access",
                  {{"decoder_index", n}, {"requested_time", t}, {"decoder_count", n + 1}});
        i = n;
        opened = true;
      } else {
        log::warn(kTarget, "Failed to create decoder on demand; reusing an existing decoder",
                  {{"requested_time", t}, {"error", created.error()}});
      }
    }
  }
  if (!opened) reset_reader(i, t);
  current_ = i;
  cache.drop_recent();
  const DecodeWindow window{minus(batch.min_frame, 180), end, true};
  cache.retain_window(window.window_start, window.window_end);
  return window;
}

PassFacts ReaderPool::decode_pass(const DecodeWindow& window, const BatchFacts& batch, double fps,
                                  std::vector<PendingFrameRequest>& pending, DecodedFrameCache& cache) {
  PassFacts pass;
  DecoderInstance& r = decoders_[current_];
  std::uint32_t failed_reads = 0;
  for (;;) {
    auto next = r.decoder.copy_next_sample_buffer();
    if (!next) {
      log::error(kTarget, "Failed to read frame, skipping",
                 {{"decoder_idx", current_}, {"frames_iterated", pass.frames_iterated}, {"error", next.error()}});
      r.last_frame_number.reset();
      if (++failed_reads >= options_.max_consecutive_read_errors) {
        log::error(kTarget, "Giving up on reader after repeated read errors",
                   {{"decoder_idx", current_}, {"failed_reads", failed_reads}, {"error", next.error()}});
        pass.read_error = next.error();
        r.consecutive_errors += 1;
        break;
      }
      continue;
    }
    failed_reads = 0;
    if (!next->has_value()) break;  // the reader is exhausted
    video_decode::SampleBuffer& sample = **next;
    pass.frames_iterated += 1;
    pass.decoded_any = true;
    const std::uint32_t n = frame_at_pts_seconds(sample.presentation_seconds(), fps);
    if (r.last_frame_number && n > plus(*r.last_frame_number, 1)) cache.record_gap(*r.last_frame_number, n);
    r.last_frame_number = n;
    pass.last_decoded_time = static_cast<float>(static_cast<double>(n) / fps);
    if (n < batch.min_needed) {
      if (sample.image) pass.retained = RetainedImage{n, std::move(*sample.image)};
      continue;
    }
    if (!sample.image) {
      log::debug(kTarget, "Frame has no image buffer, skipping", {{"current_frame", n}});
      continue;
    }
    NumberedFrame frame = decoded_frame_from_image_buffer(*sample.image, n);
    cache.remember_decoded(frame);
    if (n >= window.window_start) {
      cache.insert(n, frame);
      pending = cache.serve_decoded(n, frame, std::move(pending), pass.retained);
    }
    cache.set_recent(frame);
    if (n > window.window_end || pending.empty()) break;
  }
  return pass;
}

void ReaderPool::update_position(std::uint32_t max_frame, double fps, const PassFacts& pass) {
  if (!pass.decoded_any) return;
  const float by_request = static_cast<float>(static_cast<double>(max_frame) / fps);
  const float pos = std::isnan(pass.last_decoded_time) ? by_request : std::min(by_request, pass.last_decoded_time);
  manager_.set_position(current_, pos);
}

}  // namespace rix::decoder::avassetreader
