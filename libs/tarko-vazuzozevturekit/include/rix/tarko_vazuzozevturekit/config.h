#pragma once
// The configuration of one screen-capture stream, built step by step.

#include <cstdint>
#include <optional>

#include "rix/tarko_targets/display.h"

namespace rix::tarko_vazuzozevturekit {

// Pixel formats a stream delivers, by their four-character codes:
// '420v' (NV12, video range) and 'BGRA'.
enum class PixelFormat : std::uint32_t {
  Nv12 = 0x34323076u,  // '420v'
  Bgra = 0x42475241u,  // 'BGRA'
};

// A time as value / timescale seconds.
struct FrameInterval {
  std::int64_t value = 0;
  std::int32_t timescale = 1000;
  friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// The shortest time between two frames for a rate: 1000 / rate milliseconds,
// truncated towards zero and saturated (NaN gives 0). 60 gives 16/1000 s.
FrameInterval min_frame_interval(float fps);

struct StreamConfig {
  std::uint64_t width = 0;  // output size; 0 takes the source's size
  std::uint64_t height = 0;
  bool shows_cursor = true;
  bool captures_audio = false;
  FrameInterval min_frame_interval{16, 1000};
  // Frames in flight between the stream and its consumer.
  std::int64_t queue_depth = 8;
  // Ceiling of the bytes those frames may hold together.
  std::uint64_t max_pool_bytes = 256ull << 20;
  PixelFormat pixel_format = PixelFormat::Nv12;
  // Part of the source to capture, relative to its top-left corner.
  std::optional<tarko_targets::LogicalBounds> source_rect;
};

namespace config {

class StreamCfgBuilder {
 public:
  StreamCfgBuilder() = default;
  StreamCfgBuilder with_width(std::uint64_t width) && { return set(&StreamConfig::width, width); }
  StreamCfgBuilder with_height(std::uint64_t height) && { return set(&StreamConfig::height, height); }
  StreamCfgBuilder with_shows_cursor(bool shows) && { return set(&StreamConfig::shows_cursor, shows); }
  StreamCfgBuilder with_captures_audio(bool captures) && { return set(&StreamConfig::captures_audio, captures); }
  StreamCfgBuilder with_fps(float fps) && { return set(&StreamConfig::min_frame_interval, min_frame_interval(fps)); }
  StreamCfgBuilder with_queue_depth(std::int64_t depth) && { return set(&StreamConfig::queue_depth, depth); }
  StreamCfgBuilder with_max_pool_bytes(std::uint64_t bytes) && { return set(&StreamConfig::max_pool_bytes, bytes); }
  StreamCfgBuilder with_pixel_format(PixelFormat f) && { return set(&StreamConfig::pixel_format, f); }
  StreamCfgBuilder with_source_rect(tarko_targets::LogicalBounds r) && {
    cfg_.source_rect = r;
    return std::move(*this);
  }
  StreamConfig build() && { return cfg_; }
  const StreamConfig& peek() const { return cfg_; }

 private:
  template <typename T, typename V>
  StreamCfgBuilder set(T StreamConfig::*field, V value) {
    cfg_.*field = value;
    return std::move(*this);
  }
  StreamConfig cfg_;
};

}  // namespace config
}  // namespace rix::tarko_vazuzozevturekit
