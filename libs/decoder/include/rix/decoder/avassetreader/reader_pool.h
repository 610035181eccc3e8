#pragma once
// The readers of one asset-reader decoder thread and the work of one turn
// with them: the pool opened lazily under the process-wide permit limit, the
// choice of the reader for a batch (reuse one just behind, reset one, or
// open another while scrubbing), the decode pass that reads forward within a
// window and feeds the frame cache, and each reader's health (empty passes,
// failed resets, end-of-video tolerance, recreation in place).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rix/decoder/avassetreader/frame_cache.h"
#include "rix/decoder/avassetreader/multi_position.h"
#include "rix/decoder/avassetreader/reader_permits.h"
#include "rix/decoder/video_decode/asset_reader.h"

namespace rix::decoder::avassetreader {

using Clock = std::chrono::steady_clock;

using video_decode::KeyframeIndex;

// What the thread's readers are opened with; tests inject the permits, the
// permit wait and reader faults.
struct ReaderOptions {
  std::shared_ptr<ReaderPermits> permits = video_reader_permits();
  Clock::duration permit_wait = std::chrono::seconds(5);
  std::shared_ptr<const video_decode::ReaderFaults> faults;
  // Reads that fail in a row before a pass gives up on its reader (a read
  // error that never clears would otherwise keep the pass looping).
  std::uint32_t max_consecutive_read_errors = 16;
  Clock::duration idle_release = std::chrono::milliseconds(250);
};

struct BatchFacts {
  std::uint32_t min_frame = 0;
  std::uint32_t max_frame = 0;
  double requested_time = 0.0;
  std::uint32_t min_needed = 0;
};

struct DecodeWindow {
  std::uint32_t window_start = 0;
  std::uint32_t window_end = 0;
  bool was_reset = false;
};

struct PassFacts {
  std::uint32_t frames_iterated = 0;
  bool decoded_any = false;
  float last_decoded_time = 0.0f;
  std::optional<RetainedImage> retained;
  // Set when the pass ended on a run of failed reads.
  std::optional<std::string> read_error;
};

class DecoderInstance {
 public:
  static std::expected<DecoderInstance, std::string> create(const std::filesystem::path& path,
                                                            std::shared_ptr<const KeyframeIndex> keyframe_index,
                                                            ReaderPermit permit, double start_time,
                                                            std::shared_ptr<const video_decode::ReaderFaults> faults);
  // Resets the reader to `time`; false (logged, counted) on failure.
  bool reset(double time);
  std::expected<void, std::string> recreate(double requested_time);

  video_decode::AVAssetReaderDecoder decoder;
  std::filesystem::path path;
  Clock::time_point last_success;
  std::uint64_t frames_decoded = 0;
  std::uint32_t consecutive_empty = 0;
  std::uint32_t consecutive_errors = 0;
  bool reached_eof = false;
  std::optional<std::uint32_t> last_frame_number;
  ReaderPermit permit;
  std::shared_ptr<const KeyframeIndex> keyframe_index;
  std::shared_ptr<const video_decode::ReaderFaults> faults;

 private:
  DecoderInstance(video_decode::AVAssetReaderDecoder d) : decoder(std::move(d)) {}
};

// Whether a reader that read nothing while requests waited is unhealthy.
struct HealthFacts {
  bool reached_eof = false;
  std::uint32_t total_frames_estimate = 0;
  std::uint32_t min_frame = 0;
  std::uint32_t consecutive_empty = 0;
  std::uint32_t consecutive_errors = 0;
  std::uint64_t frames_decoded = 0;
  Clock::duration since_last_success{};
};
bool is_unhealthy(const HealthFacts& facts);

class ReaderPool {
 public:
  static std::expected<ReaderPool, std::string> open(const std::filesystem::path& path,
                                                     std::shared_ptr<const KeyframeIndex>& keyframe_index,
                                                     const ReaderOptions& options);

  DecodeWindow choose_reader(const BatchFacts& batch, bool scrubbing, DecodedFrameCache& cache);
  PassFacts decode_pass(const DecodeWindow& window, const BatchFacts& batch, double fps,
                        std::vector<PendingFrameRequest>& pending, DecodedFrameCache& cache);
  // Statistics and health of the reader just used; recreates it when it is
  // unhealthy.
  void record_pass(const PassFacts& pass, const DecodeWindow& window, const BatchFacts& batch, bool requests_pending,
                   const DecodedFrameCache& cache, Clock::time_point now = Clock::now());
  void update_position(std::uint32_t max_frame, double fps, const PassFacts& pass);

  multi_position::DecoderPoolManager& manager() { return manager_; }
  multi_position::ScrubDetector& scrub_detector() { return scrub_detector_; }
  std::vector<DecoderInstance>& decoders() { return decoders_; }
  std::size_t current() const { return current_; }
  std::uint32_t total_frames_estimate() const { return total_frames_estimate_; }

 private:
  ReaderPool(multi_position::DecoderPoolManager manager, std::vector<DecoderInstance> decoders,
             std::uint32_t total_frames_estimate, const ReaderOptions& options)
      : manager_(std::move(manager)),
        decoders_(std::move(decoders)),
        total_frames_estimate_(total_frames_estimate),
        options_(options) {}
  void reset_reader(std::size_t i, double t);

  multi_position::DecoderPoolManager manager_;
  std::vector<DecoderInstance> decoders_;
  multi_position::ScrubDetector scrub_detector_;
  std::size_t current_ = 0;
  std::uint32_t total_frames_estimate_ = 0;
  ReaderOptions options_;
};

}  // namespace rix::decoder::avassetreader
