#pragma once
// Small pieces shared by the muxers that hand frames to encoder threads
// through bounded channels: the first fatal error of an encoder thread, the
// drop statistics of a muxer's video channel (with one "high_frame_drop_rate"
// health event), a channel-depth warning, the encoder thread's scheduling
// boost and the capacity of the encoder channels.
//
// No global state: each muxer creates its own instances.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rix/base/mutex.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording {

// The first failure that makes further writing pointless; shared by a muxer
// and its encoder threads.
using FatalErrorSlot = std::shared_ptr<Mutex<std::optional<std::string>>>;

inline FatalErrorSlot make_fatal_error_slot() { return std::make_shared<Mutex<std::optional<std::string>>>(); }
// Records (and logs at error level) the message unless one is recorded.
void set_fatal_error(const FatalErrorSlot& slot, std::string message);
// The recorded message, or none (also when the slot is poisoned).
std::optional<std::string> fatal_error_message(const FatalErrorSlot& slot);

class FrameDropTracker {
 public:
  FrameDropTracker(std::optional<HealthSender> health, std::string_view source_name)
      : FrameDropTracker(std::move(health), source_name, timestamp::Instant::now()) {}
  FrameDropTracker(std::optional<HealthSender> health, std::string_view source_name, timestamp::Instant now)
      : last_check_(now), source_name_(source_name), health_(std::move(health)) {}

  void set_health_sender(HealthSender health) { health_ = std::move(health); }
  // One frame accepted by the channel / dropped because it was full; each
  // then evaluates the 5 s window.
  void record_frame() { record_frame_at(timestamp::Instant::now()); }
  void record_drop() { record_drop_at(timestamp::Instant::now()); }
  void record_frame_at(timestamp::Instant now);
  void record_drop_at(timestamp::Instant now);

  std::uint64_t total_frames() const { return total_frames_; }
  std::uint64_t total_drops() const { return total_drops_; }
  bool event_raised() const { return event_raised_; }

 private:
  void evaluate(timestamp::Instant now);
  timestamp::Instant last_check_;
  std::string_view source_name_;
  std::uint64_t total_drops_ = 0;
  std::uint64_t total_frames_ = 0;
  std::optional<HealthSender> health_;
  std::uint32_t window_drops_ = 0;
  std::uint32_t window_frames_ = 0;
  bool event_raised_ = false;
};

// Items sent and not yet taken, shared between producer and consumer.
using ChannelDepth = std::shared_ptr<std::atomic<std::size_t>>;
// Takes one from the depth, never below 0.
void take_one(const ChannelDepth& depth);

class ChannelPressureTracker {
 public:
  // The tracker and a second reference to its depth, for the consumer.
  static std::pair<ChannelPressureTracker, ChannelDepth> create(std::size_t capacity) {
    return create_at(capacity, timestamp::Instant::now());
  }
  static std::pair<ChannelPressureTracker, ChannelDepth> create_at(std::size_t capacity, timestamp::Instant now);

  // One item is about to be sent: counts it and warns, at most every 5 s,
  // above 80 % of the capacity.
  void record_send() { record_send_at(timestamp::Instant::now()); }
  void record_send_at(timestamp::Instant now);
  const ChannelDepth& depth() const { return depth_; }

 private:
  ChannelPressureTracker(std::size_t capacity, ChannelDepth depth, timestamp::Instant now)
      : capacity_(capacity), depth_(std::move(depth)), last_warning_(now) {}
  std::size_t capacity_;
  ChannelDepth depth_;
  timestamp::Instant last_warning_;
};

// Raises the calling encoder thread's scheduling priority (nice -5); a
// refusal is logged and the thread runs on as it was.
void boost_encoder_thread_qos();

// RIX_MP4_MUXER_BUFFER_SIZE, else 240 in instant mode and 60 otherwise; a
// value of 0 is raised to 1 (a channel always holds one frame).
std::size_t get_mp4_muxer_buffer_size(bool instant_mode);

}  // namespace rix::recording
