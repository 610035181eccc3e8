// The health of the reader a decode pass used: statistics, the end-of-video
// tolerance and the recreation of a stuck reader in place.
#include <chrono>

#include "rix/decoder/avassetreader/reader_pool.h"
#include "rix/log/log.h"

namespace rix::decoder::avassetreader {
namespace {

constexpr std::string_view kTarget = "rix_rendering::decoder::avassetreader";

std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

bool is_unhealthy(const HealthFacts& f) {
  if (f.reached_eof) return f.consecutive_empty > 14;
  if (f.total_frames_estimate != 0 && minus(f.total_frames_estimate, f.min_frame) < 60)
    return f.consecutive_empty > 14 || f.consecutive_errors > 9;
  return f.consecutive_empty > 4 || f.consecutive_errors > 9 ||
         (f.frames_decoded > 0 && f.since_last_success >= std::chrono::seconds(11));
}

std::expected<void, std::string> DecoderInstance::recreate(double requested_time) {
  log::info(kTarget, "Recreating decoder instance due to poor health",
            {{"start_time", requested_time},
             {"consecutive_empty", consecutive_empty},
             {"consecutive_errors", consecutive_errors}});
  auto fresh =
      video_decode::AVAssetReaderDecoder::new_with_keyframe_index(path, requested_time, keyframe_index, faults);
  if (!fresh) return std::unexpected(fresh.error());
  decoder = std::move(*fresh);
  frames_decoded = 0;
  consecutive_empty = 0;
  consecutive_errors = 0;
  reached_eof = false;
  last_frame_number.reset();
  last_success = Clock::now();
  return {};
}

void ReaderPool::record_pass(const PassFacts& pass, const DecodeWindow& window, const BatchFacts& batch,
                             bool requests_pending, const DecodedFrameCache& cache, Clock::time_point now) {
  DecoderInstance& r = decoders_[current_];
  if (pass.frames_iterated > 0) {
    r.frames_decoded += pass.frames_iterated;
    r.consecutive_empty = 0;
    r.consecutive_errors = 0;
    r.last_success = now;
    r.reached_eof = false;
    return;
  }
  if (!requests_pending) return;
  r.consecutive_empty += 1;
  const bool near_end = total_frames_estimate_ != 0 && batch.min_frame > minus(total_frames_estimate_, 120);
  const auto cache_max = cache.largest_frame();
  const bool eof_tolerance =
      near_end && r.consecutive_empty >= 3 && cache_max && *cache_max > minus(batch.min_frame, 60);
  if (eof_tolerance && !r.reached_eof) {
    r.reached_eof = true;
    log::info(kTarget, "Decoder reached EOF - will use cached frames for remaining requests",
              {{"decoder_idx", current_},
               {"requested_frame", batch.min_frame},
               {"total_frames", total_frames_estimate_},
               {"cache_max", *cache_max}});
  }
  std::vector<log::Field> fields{{"decoder_idx", current_},
                                 {"requested_frame", batch.min_frame},
                                 {"requested_time", batch.requested_time},
                                 {"was_reset", window.was_reset},
                                 {"cache_size", cache.frames().size()},
                                 {"consecutive_empty", r.consecutive_empty},
                                 {"near_end", near_end}};
  if (near_end)
    log::debug(kTarget, "Decoder reached video tail while using EOF tolerance", std::move(fields));
  else
    log::warn(kTarget, "No frames decoded from video - decoder iterator returned no frames", std::move(fields));

  const HealthFacts facts{r.reached_eof,        total_frames_estimate_, batch.min_frame,     r.consecutive_empty,
                          r.consecutive_errors, r.frames_decoded,       now - r.last_success};
  if (!is_unhealthy(facts)) return;
  if (auto rc = r.recreate(batch.requested_time); !rc) {
    log::error(kTarget, "Failed to recreate unhealthy decoder", {{"decoder_idx", current_}, {"error", rc.error()}});
    return;
  }
  manager_.set_position(current_, static_cast<float>(r.decoder.start_time()));
}

}  // namespace rix::decoder::avassetreader
