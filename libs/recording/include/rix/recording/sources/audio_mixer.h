#pragma once
// The audio mixer: joins the live audio sources of one recording into one
// stream of 48 kHz stereo float frames stamped on one output timeline.
//
// Sources hand (frame, capture timestamp) items over their own channels. The
// mixer thread runs AudioMixer::tick about every 5 ms: it drains every source,
// re-times each frame onto the recording's master clock, fills gaps and the
// timeline of silent sources with silence, rebuilds the graph when a source
// changes its format, resets a source that holds the mix back for too long,
// feeds the FFmpeg graph and sends what comes out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_info/audio_info.h"
#include "rix/recording/output_pipeline/core/captured_audio.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/sources/audio_mixer/buffering_tracker.h"
#include "rix/recording/sources/audio_mixer/filter_graph.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"
#include "rix/timestamp/master_clock.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording::sources::audio_mixer {

using timestamp::Duration;
using timestamp::Timestamp;

// One audio frame with its capture (or output) timestamp.
using AudioItem = CapturedAudioFrame;
using AudioSender = rt::Sender<AudioItem>;
using AudioReceiver = rt::Receiver<AudioItem>;
// Set by the pipeline when the mixer must stop.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// "mixer-src-0" … "mixer-src-7", then "mixer-src-overflow".
std::string_view source_name(std::size_t index);
// How long an input may be late or missing: 2.5 device buffers, at least
// 20 ms (90 ms wireless), at most 250 ms; 100 ms when the device does not say.
Duration buffer_timeout(const media_info::AudioInfo& info);
// The sample count as a duration at the rate (zero for a zero rate).
Duration samples_duration(uint64_t samples, uint32_t rate);

struct MixerSource {
  std::string_view name;
  timestamp::SourceClockState clock;
  std::optional<Timestamp> last_timestamp;  // of the last frame queued (real or silence)
  Duration last_duration;
  std::optional<Timestamp> last_received;  // capture time of the last frame taken, as received
  std::deque<AudioItem> queue;
  Duration buffer_timeout;
  media_info::AudioInfo info;
  AudioReceiver receiver;
  // Samples handed to this source's input of the current graph (real and
  // silence): where the input stands on the mix, so that silence after a
  // reset fills the gap only, not the timeline from its origin again.
  uint64_t fed_samples = 0;
  // Samples of silence made for this source, for diagnostics.
  uint64_t silence_samples = 0;
};

// The largest buffer timeout of the sources; 100 ms without sources.
Duration max_buffer_timeout(std::span<const MixerSource> sources);

class AudioMixer;

class AudioMixerBuilder {
 public:
  // The recording's start and master clock; build() uses the time of the
  // build and a new clock (48 kHz) for what is missing.
  explicit AudioMixerBuilder(std::optional<timestamp::Timestamps> timestamps = std::nullopt,
                             std::shared_ptr<const timestamp::MasterClock> clock = nullptr);

  void add_source(media_info::AudioInfo info, AudioReceiver receiver);
  AudioMixerBuilder with_health_tx(HealthSender tx) &&;
  AudioMixerBuilder with_required_inputs(rt::CancellationToken capture_token) &&;

  const std::vector<MixerSource>& sources() const { return sources_; }

  Result<AudioMixer> build(AudioSender output) &&;

  // Builds the mixer, answers `ready`, and ticks until the stop flag, the
  // capture token, a closed output or a failure ends it.
  Status run(AudioSender output, rt::OneshotSender<Status> ready, StopFlag stop_flag) &&;

 private:
  std::vector<MixerSource> sources_;
  std::optional<timestamp::Timestamps> timestamps_;
  std::shared_ptr<const timestamp::MasterClock> clock_;
  std::optional<HealthSender> health_tx_;
  std::optional<rt::CancellationToken> capture_token_;
};

class AudioMixer {
 public:
  // Waits for room in a full output channel are cut short by stop and
  // cancellation, and end the mixer with a failure after this long.
  static constexpr Duration kOutputStallLimit = Duration::from_secs(5);

  AudioMixer(AudioMixer&&) noexcept = default;
  AudioMixer& operator=(AudioMixer&&) noexcept = default;

  // One step. `now` is a host-tick reading taken just before the call; the
  // re-timing and the laggard watch read the uptime clock. True to go on,
  // false once the output channel is closed.
  Result<bool> tick(const Timestamp& now);
  // The same with the uptime reading given.
  Result<bool> tick(const Timestamp& now, const timestamp::Instant& monotonic_now);

  // The flag that cuts a wait for output room short (run() sets it).
  void set_stop_flag(StopFlag flag) { stop_flag_ = std::move(flag); }

  const std::vector<MixerSource>& sources() const { return sources_; }
  const std::optional<Timestamp>& first_timestamp() const { return first_timestamp_; }
  Duration max_buffer_timeout() const { return max_buffer_timeout_; }
  const timestamp::Timestamps& timestamps() const { return timestamps_; }
  const timestamp::MasterClock& clock() const { return *clock_; }
  const MixerBufferingTracker& tracker() const { return tracker_; }
  uint64_t samples_written() const { return samples_written_; }
  uint64_t graph_rebuilds() const { return graph_rebuilds_; }

 private:
  friend class AudioMixerBuilder;
  AudioMixer(std::vector<MixerSource> sources, MixerGraph graph, timestamp::Timestamps timestamps,
             std::shared_ptr<const timestamp::MasterClock> clock, AudioSender output,
             std::optional<HealthSender> health_tx, std::optional<rt::CancellationToken> capture_token);

  struct FormatChange;
  bool capture_active() const;
  bool stop_requested() const;
  Result<bool> drain(std::size_t index, const timestamp::Instant& monotonic_now, std::vector<FormatChange>& changes);
  Status apply_format_changes(const std::vector<FormatChange>& changes, Duration elapsed);
  void fill_silent_sources(Duration elapsed);
  void watch_laggards(Duration elapsed, const timestamp::Instant& monotonic_now);
  Status feed();
  Result<bool> pull_output();

  std::vector<MixerSource> sources_;
  MixerGraph graph_;
  std::optional<Timestamp> first_timestamp_;
  Duration max_buffer_timeout_;
  timestamp::Timestamps timestamps_;
  MixerBufferingTracker tracker_;
  AudioSender output_;
  std::shared_ptr<const timestamp::MasterClock> clock_;
  uint64_t samples_written_ = 0;
  std::optional<HealthSender> health_tx_;
  std::optional<rt::CancellationToken> capture_token_;
  StopFlag stop_flag_;
  // Where the current graph starts on the output timeline (from the origin):
  // zero for the first graph, the elapsed time of the rebuild for later ones.
  Duration graph_start_;
  uint64_t graph_rebuilds_ = 0;
};

}  // namespace rix::recording::sources::audio_mixer
