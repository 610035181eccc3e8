#pragma once
// A screen-capture stream over X11. A Capturer is built from a content
// filter (a display minus some windows, or one window), a stream
// configuration and two callbacks, and is inert until start(): then one
// capture thread grabs the picture with MIT-SHM whenever XDamage reports a
// change (or the drawn-in cursor moves), at most once per frame interval,
// draws the XFixes cursor in, converts to NV12 (BT.709, limited range) into a
// pool bounded in bytes and hands each frame, stamped on the monotonic clock
// at the grab, to the output callback. A still screen delivers no frames.
//
// When the X server ends the stream (the connection breaks, the captured
// monitor or window goes away, a resize makes the region invalid) the stop
// callback receives a StreamError with code kSystemStopped.
//
// A stream configured to capture audio also records the system audio: the
// monitor of PulseAudio's default sink, in a record stream started and
// stopped with the screen (and ended with it when the system stops the
// screen). Its fragments reach the output callback as Audio samples, 32-bit
// float interleaved stereo at 48 kHz, stamped with their capture instant.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_frame/frame.h"
#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/window.h"
#include "rix/tarko_vazuzozevturekit/config.h"
#include "rix/timestamp/clocks.h"

namespace rix::tarko_vazuzozevturekit {

// What to capture.
struct ContentFilter {
  struct DisplayTarget {
    tarko_targets::DisplayId display;
    std::vector<tarko_targets::WindowId> excluded;
  };
  struct WindowTarget {
    tarko_targets::WindowId window;
  };
  std::variant<DisplayTarget, WindowTarget> target;
  // The X display to connect to; none reads $DISPLAY.
  std::optional<std::string> x_display;

  static ContentFilter display(tarko_targets::DisplayId id, std::vector<tarko_targets::WindowId> excluded = {}) {
    return ContentFilter{DisplayTarget{id, std::move(excluded)}, std::nullopt};
  }
  static ContentFilter window(tarko_targets::WindowId id) { return ContentFilter{WindowTarget{id}, std::nullopt}; }
};

// One plane of a pixel buffer as the conversion reads it.
struct Plane {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes per row
  std::size_t rows = 0;    // rows the plane holds
};

// A captured picture: its pixel format code, size, planes (one for BGRA, two
// for NV12) and capture instant. It keeps its pixels alive.
class VideoFrame {
 public:
  VideoFrame() = default;
  // A frame of the stream's pool.
  VideoFrame(media_frame::Frame frame, PixelFormat format, timestamp::Instant captured);
  // Pixels held by `owner` (tests and other producers).
  VideoFrame(std::shared_ptr<const void> owner, std::uint32_t format_code, int width, int height,
             std::vector<Plane> planes, timestamp::Instant captured);

  // False for a sample without pixels.
  bool has_image() const { return width_ > 0 && !planes_.empty(); }
  std::uint32_t format_code() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<Plane>& planes() const { return planes_; }
  timestamp::Instant captured() const { return captured_; }
  // The pooled frame behind it, when it came from a stream.
  const media_frame::Frame* frame() const { return frame_.empty() ? nullptr : &frame_; }

 private:
  media_frame::Frame frame_;
  std::shared_ptr<const void> owner_;
  std::uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<Plane> planes_;
  timestamp::Instant captured_;
};

enum class OutputType : std::uint8_t { Screen = 0, Audio = 1 };

// One fragment of system audio: interleaved 32-bit float samples (any byte
// count: a trailing partial sample frame may be cut off), their rate and
// channel count, and the capture instant of the first sample frame.
struct AudioSamples {
  std::vector<std::byte> data;
  std::uint32_t rate = 48000;
  std::uint8_t channels = 2;
  timestamp::Instant captured;
};

// One delivery of the stream: a picture (Screen) or system audio (Audio).
struct SampleBuffer {
  std::optional<VideoFrame> video;
  std::optional<AudioSamples> audio;
};

// The error with which the stream ended.
inline constexpr const char* kStreamErrorDomain = "rix.screen-capture";
inline constexpr std::int64_t kUserStopped = -3817;
inline constexpr std::int64_t kSystemStopped = -3821;

struct StreamError {
  std::string domain = kStreamErrorDomain;
  std::int64_t code = 0;
  std::string message;
};

struct CapturerCallbacks {
  std::function<void(OutputType, SampleBuffer)> on_output;
  std::function<void(const StreamError&)> on_stop;
};

// Counters of a running stream.
struct StreamStats {
  std::uint64_t frames_delivered = 0;
  std::uint64_t frames_dropped = 0;  // the pool was full
  std::uint64_t grabs = 0;
};

class Capturer {
 public:
  struct Impl;
  explicit Capturer(std::shared_ptr<Impl> impl);
  Capturer(Capturer&&) noexcept;
  Capturer& operator=(Capturer&&) noexcept;
  ~Capturer();

  // Connects, checks the extensions and the target, opens the system audio
  // when configured ("System audio could not be started: {}" when it cannot
  // be), and starts the capture thread. Starting a running stream fails.
  Status start();
  // Ends the capture thread (within about one frame interval) and the system
  // audio. Stopping a stream that does not run succeeds.
  Status stop();
  bool running() const;
  // Whether the system audio is being recorded now.
  bool audio_running() const;
  const StreamConfig& config() const;
  StreamStats stats() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct CapturerBuilder {
  // Never fails on X11: problems with the target show at start().
  static Result<Capturer> build(ContentFilter filter, StreamConfig config, CapturerCallbacks callbacks);
};

}  // namespace rix::tarko_vazuzozevturekit
