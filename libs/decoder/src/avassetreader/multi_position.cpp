#include "rix/decoder/avassetreader/multi_position.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "rix/log/log.h"

namespace rix::decoder::multi_position {

DecoderPoolManager::DecoderPoolManager(DecoderPoolConfig config, Clock::time_point now) : config_(std::move(config)) {
  const double d = config_.duration_secs;
  if (d >= 1800.0) {
    optimal_pool_size_ = 8;
    reposition_threshold_ = 10.0f;
  } else if (d >= 600.0) {
    optimal_pool_size_ = 7;
    reposition_threshold_ = 7.0f;
  }
  std::vector<float> positions;
  if (config_.keyframe_index) {
    for (double t : config_.keyframe_index->get_strategic_positions(optimal_pool_size_))
      positions.push_back(static_cast<float>(t));
  } else if (!(static_cast<float>(d) > 0.0f)) {
    positions.push_back(0.0f);
  } else {
    const float df = static_cast<float>(d);
    const float size = static_cast<float>(optimal_pool_size_);
    for (std::size_t i = 0; i < optimal_pool_size_; ++i)
      positions.push_back(std::min(df, static_cast<float>(i) / size * df));
  }
  for (std::size_t i = 0; i < positions.size(); ++i) decoders_.push_back({now, i, 0, positions[i]});
  log::info("rix_rendering::decoder::multi_position", "Configured decoder pool for video duration",
            {{"duration_secs", d},
             {"optimal_pool_size", optimal_pool_size_},
             {"reposition_threshold", reposition_threshold_}});
}

void DecoderPoolManager::set_position(std::size_t id, float position) {
  for (auto& slot : decoders_) {
    if (slot.id == id) {
      slot.position = position;
      return;
    }
  }
}

DecoderChoice DecoderPoolManager::find_best_decoder_for_time_with_reuse_threshold(std::size_t available, float t,
                                                                                  float reuse_threshold,
                                                                                  Clock::time_point now) {
  const float e = std::clamp(std::isnan(reuse_threshold) ? 0.0f : reuse_threshold, 0.0f, reposition_threshold_);
  if (available == 0) return {0, std::numeric_limits<float>::max(), true};

  std::optional<DecoderChoice> choice;
  for (const auto& s : decoders_) {
    if (s.id >= available || !(s.position <= t) || !(t - s.position < e)) continue;
    const float dist = std::fabs(s.position - t);
    if (!choice || dist < choice->distance) choice = DecoderChoice{s.id, dist, false};
  }
  if (!choice) {
    for (const auto& s : decoders_) {
      if (s.id >= available || s.use_count != 0) continue;
      const float dist = std::fabs(s.position - t);
      if (!choice || dist < choice->distance) choice = DecoderChoice{s.id, dist, true};
    }
  }
  if (!choice) {
    const DecoderPosition* lru = nullptr;
    for (const auto& s : decoders_) {
      if (s.id >= available) continue;
      if (lru == nullptr || s.last_access < lru->last_access) lru = &s;
    }
    if (lru == nullptr) return {0, std::numeric_limits<float>::max(), true};
    choice = DecoderChoice{lru->id, std::fabs(lru->position - t), true};
  }
  for (auto& s : decoders_) {
    if (s.id == choice->decoder_id) {
      s.last_access = now;
      s.use_count += 1;
      break;
    }
  }
  return *choice;
}

bool ScrubDetector::record_request(std::uint32_t frame, Clock::time_point now) {
  const auto elapsed = now > last_request_at_ ? now - last_request_at_ : Clock::duration::zero();
  const std::uint32_t delta = frame > last_frame_ ? frame - last_frame_ : last_frame_ - frame;
  if (delta <= 2) {
    is_scrubbing_ = false;
  } else if (delta >= 5) {
    is_scrubbing_ = true;
  } else if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() > 100) {
    is_scrubbing_ = false;
  }
  last_request_at_ = now;
  last_frame_ = frame;
  return is_scrubbing_;
}

}  // namespace rix::decoder::multi_position
