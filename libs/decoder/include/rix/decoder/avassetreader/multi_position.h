#pragma once
// Where a video's forward-only readers are parked and which one serves a
// requested time (reuse one just behind it, or reset one), and whether the
// requests come from scrubbing (jumps of several frames) or playback.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "rix/decoder/video_decode/keyframe_index.h"

namespace rix::decoder::multi_position {

using Clock = std::chrono::steady_clock;

struct DecoderPoolConfig {
  std::filesystem::path path;
  std::shared_ptr<const video_decode::KeyframeIndex> keyframe_index;
  double duration_secs = 0.0;
  std::uint32_t fps = 30;
};

struct DecoderPosition {
  Clock::time_point last_access;
  std::size_t id = 0;
  std::uint64_t use_count = 0;
  float position = 0.0f;
};

struct DecoderChoice {
  std::size_t decoder_id = 0;
  float distance = 0.0f;
  bool needs_reset = false;
};

class DecoderPoolManager {
 public:
  explicit DecoderPoolManager(DecoderPoolConfig config, Clock::time_point now = Clock::now());

  DecoderChoice find_best_decoder_for_time_with_reuse_threshold(std::size_t available, float requested_time,
                                                                float reuse_threshold,
                                                                Clock::time_point now = Clock::now());

  const DecoderPoolConfig& config() const { return config_; }
  std::vector<DecoderPosition>& decoders() { return decoders_; }
  const std::vector<DecoderPosition>& decoders() const { return decoders_; }
  std::size_t optimal_pool_size() const { return optimal_pool_size_; }
  float reposition_threshold() const { return reposition_threshold_; }
  // Sets the position of the slot whose id is `id` (nothing when none).
  void set_position(std::size_t id, float position);

 private:
  DecoderPoolConfig config_;
  std::vector<DecoderPosition> decoders_;
  std::size_t optimal_pool_size_ = 5;
  float reposition_threshold_ = 5.0f;
};

class ScrubDetector {
 public:
  explicit ScrubDetector(Clock::time_point now = Clock::now()) : last_request_at_(now) {}
  bool record_request(std::uint32_t frame, Clock::time_point now = Clock::now());
  bool is_scrubbing() const { return is_scrubbing_; }

 private:
  Clock::time_point last_request_at_;
  std::uint32_t last_frame_ = 0;
  bool is_scrubbing_ = false;
};

}  // namespace rix::decoder::multi_position
