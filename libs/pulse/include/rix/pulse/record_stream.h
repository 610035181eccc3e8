#pragma once
// Recording from one PulseAudio source (a microphone, or the monitor of a sink
// for system audio) on a threaded main loop of its own.
//
// The stream is pinned to its source (PA_STREAM_DONT_MOVE): when the source
// goes away the server ends the stream and we report an error, instead of the
// server's default of moving the stream to another source, which would record
// the wrong audio under the old name. A server that dies ends the stream the
// same way. Opening is bounded by a deadline and a cancellation check; closing
// never waits for the server.
//
// Every captured fragment is stamped on CLOCK_MONOTONIC: the capture instant
// of its first frame is the hand-over time minus the stream's latency. Right
// after the stream starts the server's timing information has not settled
// (readings of 0.5-0.7 s were seen on an idle null sink), so until it has,
// the latency used is bounded by a small multiple of the fragment duration.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "rix/base/error.h"
#include "rix/pulse/introspect.h"

namespace rix::pulse {

// Sample formats a record stream can deliver (little-endian, interleaved).
enum class RecordFormat : std::uint8_t { U8, S16, S32, F32 };
std::size_t bytes_per_sample(RecordFormat format);

struct RecordSpec {
  RecordFormat format = RecordFormat::F32;
  std::uint32_t rate = 48000;
  std::uint8_t channels = 2;
};

// The instants of one delivered fragment, nanoseconds of CLOCK_MONOTONIC.
struct CaptureTimes {
  std::int64_t callback_ns = 0;  // when the fragment was handed over
  std::int64_t capture_ns = 0;   // when its first frame was captured
  std::int64_t latency_ns = 0;   // the latency used (callback - capture)
};

// The latency rule of the capture instants, kept apart so it can be tested
// without a server. Not thread-safe: used on the main-loop thread only.
class CaptureLatency {
 public:
  // `fragment` is the duration of one requested fragment; `ceiling` bounds
  // any reading, settled or not.
  CaptureLatency(std::chrono::nanoseconds fragment, std::chrono::nanoseconds ceiling = std::chrono::seconds(2));

  // The server sent fresh timing information.
  void timing_updated() { ++updates_; }
  bool settled() const { return updates_ >= kSettleUpdates; }
  // The latency to subtract for a reading (none: the server could not say).
  std::chrono::nanoseconds apply(std::optional<std::chrono::nanoseconds> reading) const;
  std::chrono::nanoseconds unsettled_cap() const { return unsettled_cap_; }

  static constexpr int kSettleUpdates = 3;

 private:
  std::chrono::nanoseconds fragment_;
  std::chrono::nanoseconds unsettled_cap_;
  std::chrono::nanoseconds ceiling_;
  int updates_ = 0;
};

struct RecordCallbacks {
  // A captured fragment; called on the main-loop thread, which must not be
  // blocked (hand data on without waiting).
  std::function<void(std::span<const std::byte> data, const CaptureTimes& times)> data;
  // The stream ended by itself: its source went away ("The audio device is no
  // longer available") or the server connection ended ("The audio server
  // connection ended: ..."). Called once, on the main-loop thread.
  std::function<void(const Error& error)> error;
};

struct RecordOptions {
  std::optional<std::string> server;  // none or empty: the one the environment names
  std::string client_name = "lumivo";
  std::string stream_name = "Microphone";
  std::string source;  // the source's internal name
  RecordSpec spec;
  // Frames per delivered fragment; 0 asks for 20 ms.
  std::uint32_t fragment_frames = 0;
  // Opening gives up by then (TimedOut) or as soon as `cancelled` answers
  // true (Cancelled).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::function<bool()> cancelled;
};

class RecordStream {
 public:
  // Connects and creates the stream on the source, corked: nothing is
  // delivered yet. Errors: NotFound (no such source), TimedOut, Cancelled,
  // or the server's refusal.
  static Result<std::unique_ptr<RecordStream>> open(RecordOptions options, RecordCallbacks callbacks);

  // Ends the stream without waiting for the server; no callback runs once it
  // returns. Never call it from the stream's own callbacks.
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Uncorks the stream, bounded by `deadline`; fragments flow after it.
  Status start(std::chrono::steady_clock::time_point deadline);

  const RecordSpec& spec() const;
  std::uint32_t fragment_frames() const;
  // The index of the source the stream records from.
  std::uint32_t source_index() const;

  struct Impl;

 private:
  explicit RecordStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The sources that are microphones: every source except monitors of sinks.
std::vector<Device> microphones(const Snapshot& snapshot);
// The source that carries system audio: the monitor of the default sink.
std::optional<Device> system_audio_source(const Snapshot& snapshot);

}  // namespace rix::pulse
