#pragma once
// The frame every output pipeline shares: a video source and/or audio
// sources feed bounded channels, the pipeline's tasks timestamp the data and
// hand it to one muxer, and the muxer writes the file.
//
// Sources and muxers are compile-time interfaces (concepts below): the
// pipeline code is produced once per source and muxer type, with no run-time
// dispatch on the per-frame path. Building is pipeline_build.h; this header
// holds the pieces around it: the named tasks of a pipeline, the set-up and
// build contexts, the builder, the running pipeline and its bounded stop.
//
// Time types at the pipeline's boundaries (see rix/media_core/packet.h for
// the encoder side):
//   source -> pipeline channel   timestamp::Timestamp, the capture instant on
//                                the source's clock (CLOCK_MONOTONIC for
//                                our X11, V4L2 and PulseAudio sources)
//   mux task -> muxer            timestamp::Duration since the track's first
//                                admitted sample or frame, pauses removed and
//                                anomalies repaired; strictly increasing for
//                                video
//   pipeline -> recording        the first capture Timestamp, and the video
//                                range as Durations since that origin

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/audio_info.h"
#include "rix/media_info/video_info.h"
#include "rix/project/meta.h"
#include "rix/recording/output_pipeline/core/audio_timing.h"
#include "rix/recording/output_pipeline/core/build_scope.h"
#include "rix/recording/output_pipeline/core/captured_audio.h"
#include "rix/recording/output_pipeline/core/errors.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/core/pause.h"
#include "rix/recording/output_pipeline/start_gate.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/join_handle.h"
#include "rix/rt/oneshot.h"
#include "rix/timestamp/clocks.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

// A captured video frame, shared by reference with its pool, and the
// instant it was captured.
struct CapturedVideoFrame {
  media_frame::Frame frame;
  timestamp::Timestamp captured;
};

using VideoFrameSender = rt::Sender<CapturedVideoFrame>;
using VideoFrameReceiver = rt::Receiver<CapturedVideoFrame>;
using AudioFrameSender = rt::Sender<CapturedAudioFrame>;
using AudioFrameReceiver = rt::Receiver<CapturedAudioFrame>;

// The named tasks of one pipeline. Each logs "Task started" (trace), "Task
// finished successfully" (info) or "Task failed: {}" (error) inside a span
// with the field `task`; each is tracked by the current build scope.
class TaskPool {
 public:
  using Entry = std::pair<const char*, rt::JoinHandle<Status>>;

  void spawn(const char* name, asio::awaitable<Status> body);
  // Runs blocking work on a new thread of that name; the pool records a
  // task that waits for the thread's result. Fails with "failed to spawn
  // thread".
  Status spawn_thread(const char* name, std::function<Status()> work);

  std::vector<Entry> take() { return std::exchange(tasks_, {}); }
  std::size_t size() const { return tasks_.size(); }

 private:
  std::vector<Entry> tasks_;
};

// What a capture source is given at set-up.
struct SetupCtx {
  TaskPool* pool = nullptr;
  HealthSender health;
  std::shared_ptr<SharedAudioSampleCounter> samples;
  rt::CancellationToken stop;
  // Set by a source when capture was stopped from the system's controls.
  std::shared_ptr<std::atomic<bool>> shared_cell;
};

// The one completion of a pipeline, awaited by any number of waiters:
// success or the first failure (shared).
class PipelineDone {
 public:
  void complete(std::optional<Error> failure);
  bool is_complete() const;
  // Waits for the completion (honours cancellation of the waiter).
  static asio::awaitable<Result<void, PipelineDoneError>> wait(std::shared_ptr<PipelineDone> done);

 private:
  mutable std::mutex mutex_;
  std::optional<std::optional<std::shared_ptr<const Error>>> result_;
  rt::WaitQueue waiters_;
};

// Per-build context: the stop token (registered with the current scope),
// the done cell, the pause flag, the health channel and the shared cell.
struct BuildCtx {
  static BuildCtx create();

  rt::CancellationToken stop;
  std::shared_ptr<PipelineDone> done;
  PauseFlag pause_flag;
  HealthSender health_tx;
  std::optional<HealthReceiver> health_rx;
  std::shared_ptr<std::atomic<bool>> shared_cell;
};

// What the video task publishes while it runs.
struct VideoFigures {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> earliest_ns{UINT64_MAX};
  std::atomic<std::uint64_t> latest_ns{0};
};

// Filled once by the audio task when it ends (when it saw an overlap).
struct GapSummaryCell {
  std::mutex mutex;
  std::optional<project::AudioGapSummary> value;
  void set_once(project::AudioGapSummary v);
  std::optional<project::AudioGapSummary> get();
};

// The type-erased form of a set-up audio source: its stop work and the
// scope current when it was made. Dropped while it holds a scope, it runs
// the stop work as a tracked task of that scope.
class ErasedAudioSource {
 public:
  using StopWork = std::function<asio::awaitable<Status>()>;
  ErasedAudioSource(media_info::AudioInfo info, StopWork stop);
  ErasedAudioSource(ErasedAudioSource&&) noexcept = default;
  ErasedAudioSource& operator=(ErasedAudioSource&&) = delete;
  ~ErasedAudioSource();

  const media_info::AudioInfo& info() const { return info_; }

 private:
  media_info::AudioInfo info_;
  StopWork stop_;
  ScopeRef scope_;
};

// An audio source as the builder keeps it: its format and its set-up.
struct AudioSourceBox {
  media_info::AudioInfo info;
  std::function<asio::awaitable<Result<ErasedAudioSource>>(AudioFrameSender, SetupCtx&)> setup;
};

// An audio source over the receiving end of a bounded channel of frames;
// set-up starts a forwarding task into the pipeline's audio channel that
// waits for room (no frame is dropped for lack of room) and ends with its
// source channel or with the cancellation of the current scope.
class ChannelAudioSource {
 public:
  ChannelAudioSource(AudioFrameReceiver rx, media_info::AudioInfo info)
      : rx_(std::make_shared<AudioFrameReceiver>(std::move(rx))), info_(info) {}
  const media_info::AudioInfo& info() const { return info_; }
  static asio::awaitable<Result<ErasedAudioSource>> setup(ChannelAudioSource source, AudioFrameSender pipeline_tx,
                                                          SetupCtx& ctx);
  AudioSourceBox boxed() &&;

 private:
  std::shared_ptr<AudioFrameReceiver> rx_;
  media_info::AudioInfo info_;
};

class OutputPipeline;

class OutputPipelineBuilder {
 public:
  explicit OutputPipelineBuilder(std::filesystem::path path)
      : path_(std::move(path)), start_(timestamp::Timestamps::now()) {}

  OutputPipelineBuilder&& with_audio_source(AudioSourceBox source) && {
    audio_sources_.push_back(std::move(source));
    return std::move(*this);
  }
  OutputPipelineBuilder&& with_start_gate(std::shared_ptr<RecordingStartGate> gate) && {
    gate_ = std::move(gate);
    return std::move(*this);
  }
  // The common start of the segment or recording.
  OutputPipelineBuilder&& with_start_timestamps(timestamp::Timestamps start) && {
    start_ = start;
    return std::move(*this);
  }
  // The recording's pause flag (else a fresh one that is never set).
  OutputPipelineBuilder&& with_pause_flag(PauseFlag flag) && {
    pause_flag_ = std::move(flag);
    return std::move(*this);
  }

  const std::filesystem::path& path() const { return path_; }
  const timestamp::Timestamps& start() const { return start_; }
  const std::shared_ptr<RecordingStartGate>& gate() const { return gate_; }
  std::vector<AudioSourceBox>& audio_sources() { return audio_sources_; }
  const PauseFlag& pause_flag() const { return pause_flag_; }

 private:
  std::filesystem::path path_;
  std::vector<AudioSourceBox> audio_sources_;
  timestamp::Timestamps start_;
  std::shared_ptr<RecordingStartGate> gate_;
  PauseFlag pause_flag_;
};

// What a stopped pipeline produced.
struct StopOutcome {
  timestamp::Timestamp first_timestamp;
  std::filesystem::path output_path;
  // Earliest and latest output timestamp handed to the muxer.
  std::optional<std::pair<timestamp::Duration, timestamp::Duration>> video_range;
  std::uint64_t video_frame_count = 0;
  std::optional<project::AudioGapSummary> audio_gap_summary;
  std::optional<media_info::VideoInfo> video_info;
};

class OutputPipeline {
 public:
  static constexpr auto kStopLimit = std::chrono::seconds(10);
  static constexpr auto kFirstTimestampLimit = std::chrono::seconds(1);

  static OutputPipelineBuilder builder(std::filesystem::path path) { return OutputPipelineBuilder(std::move(path)); }

  struct Parts {
    BuildCtx ctx;
    std::filesystem::path path;
    rt::OneshotReceiver<timestamp::Timestamp> first_timestamp;
    std::shared_ptr<VideoFigures> figures;
    std::shared_ptr<GapSummaryCell> gap_summary;
    std::optional<media_info::VideoInfo> video_info;
  };
  explicit OutputPipeline(Parts parts);
  OutputPipeline(OutputPipeline&&) noexcept = default;
  OutputPipeline& operator=(OutputPipeline&&) noexcept = default;
  ~OutputPipeline();

  // Cancels the stop token, waits at most 10 s for the tasks and 1 s for
  // the first timestamp, and reports what the pipeline produced.
  static asio::awaitable<Result<StopOutcome>> stop_with_outcome(OutputPipeline pipeline);

  const std::filesystem::path& path() const { return path_; }
  const PauseFlag& pause_flag() const { return pause_flag_; }
  const rt::CancellationToken& stop_token() const { return stop_; }
  const std::shared_ptr<PipelineDone>& done() const { return done_; }
  const std::optional<media_info::VideoInfo>& video_info() const { return video_info_; }
  std::optional<HealthReceiver> take_health_receiver() { return std::exchange(health_rx_, std::nullopt); }
  const std::shared_ptr<VideoFigures>& figures() const { return figures_; }

 private:
  std::unique_ptr<rt::CancelOnDrop> stop_guard_;
  std::filesystem::path path_;
  std::unique_ptr<rt::OneshotReceiver<timestamp::Timestamp>> first_timestamp_;
  PauseFlag pause_flag_;
  rt::CancellationToken stop_;
  std::shared_ptr<VideoFigures> figures_;
  std::shared_ptr<GapSummaryCell> gap_summary_;
  std::shared_ptr<PipelineDone> done_;
  std::optional<HealthReceiver> health_rx_;
  std::optional<media_info::VideoInfo> video_info_;
};

// The largest count the frame channel takes.
inline constexpr std::uint64_t kMaxVideoChannelCapacity = 4'611'686'018'427'387'902;
// Bytes of queued frames a video channel may hold.
inline constexpr std::uint64_t kVideoChannelByteBudget = 512ull << 20;

// RIX_VIDEO_SOURCE_BUFFER_SIZE, else 300. 0 is raised to 1; a value beyond
// what the channel takes falls back to 300 with a warning.
std::size_t get_video_source_channel_capacity();
// That count, bounded so that the queued frames of `info` stay within
// kVideoChannelByteBudget (at least one frame).
std::size_t video_source_channel_capacity(const media_info::VideoInfo& info);

// Queued audio frames between the sources and the mux task.
inline constexpr std::size_t kAudioChannelCapacity = 128;

}  // namespace rix::recording
