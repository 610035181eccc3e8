#pragma once
// Building and running an output pipeline: the source and muxer interfaces
// (concepts), the pipeline's tasks ("capture-video", "mux-video",
// "mux-audio" and the supervision task) and finish_build, which turns a
// builder, a muxer configuration and a source configuration into a running
// OutputPipeline.
//
// Nothing here blocks a runtime worker: the muxer's stop (which may wait to
// queue its end-of-stream marker) and finish run on blocking threads, each
// bounded at the caller; a source's stop is bounded to 5 s.

#include <chrono>
#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/output_pipeline/core/encoder_pair.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/output_pipeline/core/video_timestamps.h"
#include "rix/recording/sources/microphone/silence.h"
#include "rix/rt/task.h"

namespace rix::recording {

// A source of video frames. Set up once; start() is given the sending end of
// the pipeline's frame channel (sized from video_info(), so that it is
// bounded in bytes) and the source sends captured frames into it without
// waiting; stop() is bounded to 5 s by the caller and releases the sender.
template <typename V>
concept VideoSource = requires(std::shared_ptr<V> v, typename V::Config cfg, SetupCtx& ctx, VideoFrameSender tx) {
  { V::setup(std::move(cfg), ctx) } -> std::same_as<asio::awaitable<Result<std::shared_ptr<V>>>>;
  { v->video_info() } -> std::same_as<media_info::VideoInfo>;
  { v->start(std::move(tx)) } -> std::same_as<asio::awaitable<Status>>;
  { v->stop() } -> std::same_as<asio::awaitable<Status>>;
};

// An output writer. stop() may be called twice (video and audio task) and
// lets queued work drain; finish() runs once on a blocking thread with the
// muxer's lock held and returns the outer result (the file is not complete)
// holding the inner one (a clean-up problem that leaves the file usable); a
// second finish succeeds without work.
template <typename M>
concept Muxer = requires(M& m, typename M::Config cfg, TaskPool& pool, HealthSender health) {
  {
    M::setup(std::move(cfg), std::filesystem::path(), std::optional<media_info::VideoInfo>(),
             std::optional<media_info::AudioInfo>(), PauseFlag(), pool)
  } -> std::same_as<asio::awaitable<Result<M>>>;
  m.set_health_sender(std::move(health));
  m.stop();
  { m.finish(timestamp::Duration()) } -> std::same_as<Result<Status>>;
};

// The sends run on the mux tasks with the muxer's lock held: they hand the
// frame on without waiting (a full encoder channel drops and counts it).
template <typename M>
concept VideoMuxer = Muxer<M> && requires(M& m, media_frame::Frame frame) {
  { m.send_video_frame(std::move(frame), timestamp::Duration()) } -> std::same_as<Status>;
};

template <typename M>
concept AudioMuxer = Muxer<M> && requires(M& m, media_info::FramePtr frame) {
  { m.send_audio_frame(std::move(frame), timestamp::Duration()) } -> std::same_as<Status>;
};

template <typename M>
using SharedMuxer = std::shared_ptr<Mutex<M>>;

namespace pipeline_detail {

inline constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
inline constexpr auto kSourceStopLimit = std::chrono::seconds(5);
inline constexpr auto kMuxerStopLimit = std::chrono::seconds(5);

// The muxer's stop on a blocking thread, waited for at most 5 s.
template <typename M>
asio::awaitable<void> stop_muxer(SharedMuxer<M> muxer) {
  auto job = rt::spawn_blocking([muxer] { muxer->lock()->stop(); });
  auto wait = rt::timeout(kMuxerStopLimit, job.join());
  auto r = co_await std::move(wait);
  if (!r) log::warn(kTarget, "Muxer stop is still waiting after 5s; continuing");
}

inline constexpr auto kMuxerLockLimit = std::chrono::seconds(2);

// Runs `call` on the muxer with its lock held, from a mux task: the lock is
// only tried (a hung muxer call on another thread holds it), with short
// sleeps in between, for at most 2 s, so that no runtime worker ever waits
// for it. The call itself runs without a suspension while the lock is held.
template <typename M, typename Call>
asio::awaitable<Result<std::invoke_result_t<Call&, M&>>> with_muxer(SharedMuxer<M> muxer, Call call) {
  const auto deadline = std::chrono::steady_clock::now() + kMuxerLockLimit;
  for (;;) {
    if (auto guard = muxer->try_lock()) co_return call(**guard);
    if (std::chrono::steady_clock::now() >= deadline)
      co_return std::unexpected(Error("Muxer lock not released within 2s", ErrorKind::TimedOut));
    auto nap = rt::sleep(std::chrono::milliseconds(1));
    co_await std::move(nap);
  }
}

// Writes `count` samples of silence from track position `start_sample` in
// chunks of at most one second, each at its own sample-counted track time
// (computed from the total before it, so a long run gathers no rounding
// error), taking the muxer's lock once per chunk. The first refused chunk
// ends the call with the muxer's error; the chunks before it stay written.
template <AudioMuxer M>
asio::awaitable<Status> send_silence_chunked(timestamp::Timestamp captured, SharedMuxer<M> muxer,
                                             media_info::AudioInfo info, std::uint64_t start_sample,
                                             std::uint64_t count) {
  (void)captured;  // the muxers here take the track time only
  const std::uint64_t limit = info.sample_rate == 0 ? 1 : info.sample_rate;
  std::uint64_t sent = 0;
  while (sent < count) {
    const std::uint64_t chunk = std::min(limit, count - sent);
    const auto at = timestamp::Duration::from_nanos(sample_position_nanos(start_sample + sent, info.sample_rate));
    auto frame = create_silence_frame(info, chunk);
    if (!frame) co_return std::unexpected(frame.error());
    auto call = with_muxer<M>(
        muxer, [f = std::move(*frame), at](M& m) mutable { return m.send_audio_frame(std::move(f), at); });
    auto called = co_await std::move(call);
    if (!called) co_return std::unexpected(called.error());
    if (!*called) co_return std::move(*called);
    sent += chunk;
  }
  co_return Status();
}

// "capture-video": starts the source (racing the stop token), acknowledges
// the start-up, waits for the stop token and stops the source within 5 s;
// then closes the frame channel so that the mux task drains and ends even
// when a hung source still holds its sender.
template <VideoSource V>
asio::awaitable<Status> capture_video(std::shared_ptr<V> source, VideoFrameSender tx,
                                      std::shared_ptr<VideoFrameReceiver> rx, rt::CancellationToken stop,
                                      std::shared_ptr<rt::OneshotSender<Status>> ack) {
  using namespace asio::experimental::awaitable_operators;
  struct CloseOnExit {
    std::shared_ptr<VideoFrameReceiver> rx;
    ~CloseOnExit() { rx->close(); }
  } close_on_exit{rx};
  Status started;
  {
    auto start = source->start(std::move(tx));
    auto cancelled = stop.cancelled();
    auto race = std::move(start) || std::move(cancelled);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 1) {
      started = fail("Capture setup cancelled", ErrorKind::Cancelled);
    } else {
      started = std::move(std::get<0>(outcome));
    }
  }
  (void)ack->send(started);
  if (!started) co_return started;
  auto cancelled = stop.cancelled();
  co_await std::move(cancelled);
  auto stopping = rt::timeout(kSourceStopLimit, source->stop());
  auto stopped = co_await std::move(stopping);
  if (!stopped) {
    log::error(kTarget, "Video source stop timed out after 5s, proceeding with shutdown");
  } else if (!*stopped) {
    log::error(kTarget, fmt::format("Video source stop failed: {}", stopped->error().display()));
  }
  co_return Status();
}

struct VideoMuxInputs {
  std::shared_ptr<VideoFrameReceiver> rx;
  std::shared_ptr<RecordingStartGate> gate;
  timestamp::Timestamps start;
  SharedWallClockPause pause;
  std::shared_ptr<VideoFigures> figures;
  std::shared_ptr<rt::OneshotSender<timestamp::Timestamp>> first_timestamp;
  timestamp::Duration frame_interval;
  // Present when the pipeline also records audio: the first frame's time is
  // published on it for the audio task's alignment.
  std::shared_ptr<EncoderPairGate> pair = nullptr;
  // Cancelled when the pipeline stops.
  rt::CancellationToken stop = rt::CancellationToken();
};

// The start gate of the video track: holds the newest frame while the gate
// is unarmed; once armed releases the frame that was on screen at the arm
// point, stamped at it, or admits a later first frame unchanged.
class VideoGateStep {
 public:
  explicit VideoGateStep(std::shared_ptr<RecordingStartGate> gate) : gate_(std::move(gate)) {}
  // The frames to process now, in order (none while held).
  std::vector<CapturedVideoFrame> admit(CapturedVideoFrame frame);

 private:
  std::shared_ptr<RecordingStartGate> gate_;
  std::optional<CapturedVideoFrame> held_;
  std::uint64_t held_frames_ = 0;
  bool admitted_ = false;
};

// A time with its unit: seconds with a fraction from one second up
// ("2.000917s"), else milliseconds, microseconds or nanoseconds ("850.2ms").
std::string format_elapsed(timestamp::Duration d);

// The error of a refused video frame (`frame` counts the refused one).
inline Error video_mux_send_error(std::uint64_t frame, const Error& error) {
  return Error(fmt::format("Video muxer stopped accepting frames at frame {}: {}", frame, error.display()),
               error.kind());
}

inline constexpr std::uint64_t kVideoDrainFrameLimit = 500;
inline constexpr auto kVideoDrainTimeout = std::chrono::seconds(2);

// "mux-video" for muxer M. Until the stop token is cancelled it takes frames
// as they come; then it drains what is queued (at most 500 frames and 2 s,
// never waiting for a frame), repeats the last frame up to one interval
// before the end of the recorded timeline and stops the muxer.
template <VideoMuxer M>
asio::awaitable<Status> mux_video(VideoMuxInputs in, SharedMuxer<M> muxer) {
  using namespace asio::experimental::awaitable_operators;
  VideoGateStep gate(in.gate);
  TimestampAnomalyTracker tracker("video");
  VideoTimestampAnchor anchor;
  std::optional<timestamp::Duration> last_out;
  std::optional<media_frame::Frame> last_frame;
  std::optional<timestamp::Duration> first_wall;
  std::uint64_t paused_drops = 0;
  std::uint64_t frames = 0;
  Status result;
  bool cancelled = false;
  std::optional<timestamp::Instant> drain_started;
  std::uint64_t drained = 0;
  std::uint64_t drain_errors = 0;
  bool limit_hit = false;
  const auto begin_drain = [&] {
    cancelled = true;
    drain_started = timestamp::Instant::now();
    log::info(kTarget, "mux-video cancelled, draining remaining frames from channel");
  };
  for (;;) {
    std::optional<CapturedVideoFrame> next;
    if (!cancelled) {
      if (in.stop.is_cancelled()) {
        begin_drain();
        continue;
      }
      auto recv = in.rx->recv();
      auto stopped = in.stop.cancelled();
      auto race = std::move(recv) || std::move(stopped);
      auto got = co_await std::move(race);
      if (got.index() == 1) {
        begin_drain();
        continue;
      }
      next = std::move(std::get<0>(got));
      if (!next) {
        log::info(kTarget, "mux-video stream ended (rx closed)");
        break;
      }
    } else {
      const auto elapsed = timestamp::Instant::now().duration_since(*drain_started);
      if (elapsed >= timestamp::Duration::from_secs(2)) {
        limit_hit = true;
        log::warn(kTarget, fmt::format("mux-video drain timed out after {}, closing channel", format_elapsed(elapsed)));
        in.rx->close();
        break;
      }
      if (drained >= kVideoDrainFrameLimit) {
        limit_hit = true;
        break;
      }
      auto got = in.rx->try_recv();
      if (!got) break;
      next = std::move(*got);
    }
    for (auto& frame : gate.admit(std::move(*next))) {
      if (in.first_timestamp) {
        (void)in.first_timestamp->send(frame.captured);
        in.first_timestamp.reset();
      }
      // The drain makes no pause check: what was queued was captured before.
      auto check = in.pause.check();
      if (check.paused && !cancelled) {
        ++paused_drops;
        continue;
      }
      ++frames;
      if (cancelled) ++drained;
      const auto wall = timestamp::Instant::now().duration_since(in.start.instant).saturating_sub(check.total_pause);
      auto corrected = tracker.process_timestamp(frame.captured, in.start, wall);
      if (!corrected) continue;
      if (tracker.take_resync_pending() && !cancelled)
        log::debug(kTarget, "Timeline resync detected (anomaly collapsed jump); wall-clock anchor covers the gap");
      if (!first_wall) {
        first_wall = wall;
        if (in.pair) {
          const auto video_start_ns = video_start_ns_of(frame.captured, in.start);
          in.pair->publish(video_start_ns);
          log::debug(kTarget,
                     cancelled ? "Published video start timestamp to encoder-pair gate (drain path)"
                               : "Published video start timestamp to encoder-pair gate",
                     {{"video_start_ns", video_start_ns}});
        }
      }
      const auto out = next_increasing_video_timestamp(last_out, calculate_video_timestamp(anchor, *corrected, wall));
      auto call = with_muxer<M>(
          muxer, [f = frame.frame.share(), out](M& m) mutable { return m.send_video_frame(std::move(f), out); });
      auto called = co_await std::move(call);
      Status sent = called ? std::move(*called) : Status(std::unexpected(called.error()));
      if (!sent) {
        if (cancelled) {
          ++drain_errors;
          log::warn(kTarget, fmt::format("Error processing drained frame: {}", sent.error().display()));
          continue;
        }
        result = std::unexpected(video_mux_send_error(frames, sent.error()));
        break;
      }
      const auto ns = out.saturating_nanos();
      in.figures->frames.fetch_add(1);
      auto earliest = in.figures->earliest_ns.load();
      while (ns < earliest && !in.figures->earliest_ns.compare_exchange_weak(earliest, ns)) {
      }
      auto latest = in.figures->latest_ns.load();
      while (ns > latest && !in.figures->latest_ns.compare_exchange_weak(latest, ns)) {
      }
      last_out = out;
      last_frame = std::move(frame.frame);
    }
    if (!result) break;
  }
  if (cancelled && (drained > 0 || drain_errors > 0 || limit_hit))
    log::info(kTarget, fmt::format("mux-video drain complete: {} frames processed, {} errors (limit hit: {}) in {}",
                                   drained, drain_errors, limit_hit,
                                   format_elapsed(timestamp::Instant::now().duration_since(*drain_started))));
  const auto total_pause = in.pause.total_pause_duration();
  // The tail: only after a stop, when not paused at that moment.
  if (result && cancelled && last_out && last_frame && first_wall && !in.pause.check().paused) {
    const auto wall = timestamp::Instant::now().duration_since(in.start.instant).saturating_sub(total_pause);
    const auto end = wall.saturating_sub(*first_wall);
    if (auto tail = static_video_tail_timestamp(*last_out, end, in.frame_interval)) {
      // The last frame again, one interval before the tail and at it, so the
      // track lasts until the recorded timeline ends.
      for (const auto at : {tail->saturating_sub(in.frame_interval), *tail}) {
        const auto t = next_increasing_video_timestamp(last_out, at);
        auto call = with_muxer<M>(
            muxer, [f = last_frame->share(), t](M& m) mutable { return m.send_video_frame(std::move(f), t); });
        auto called = co_await std::move(call);
        Status sent = called ? std::move(*called) : Status(std::unexpected(called.error()));
        if (!sent) {
          result = std::unexpected(video_mux_send_error(frames + 1, sent.error()));
          break;
        }
        ++frames;
        in.figures->frames.fetch_add(1);
        last_out = t;
        auto latest = in.figures->latest_ns.load();
        while (t.saturating_nanos() > latest &&
               !in.figures->latest_ns.compare_exchange_weak(latest, t.saturating_nanos())) {
        }
      }
    }
  }
  if (result) {
    if (paused_drops > 0)
      log::debug(
          kTarget, "Video frames dropped during pause",
          {{"dropped_during_pause", paused_drops}, {"total_pause_ms", total_pause.saturating_nanos() / 1'000'000}});
    tracker.log_stats_if_notable();
    if (anchor.capped_frames > 0)
      log::debug(kTarget, "Video frames capped to wall clock + tolerance", {{"capped_frames", anchor.capped_frames}});
  }
  auto stop = stop_muxer<M>(muxer);
  co_await std::move(stop);
  if (result && cancelled)
    log::info(kTarget, fmt::format("mux-video finished after cancellation, total {} frames", frames));
  co_return result;
}

struct AudioMuxInputs {
  std::shared_ptr<AudioFrameReceiver> rx;
  media_info::AudioInfo info;
  bool wireless = false;
  std::shared_ptr<RecordingStartGate> gate;
  timestamp::Timestamps start;
  SharedWallClockPause pause;
  std::shared_ptr<SharedAudioSampleCounter> samples;
  std::shared_ptr<GapSummaryCell> gap_summary;
  SharedHealthSender health;
  std::shared_ptr<rt::OneshotSender<timestamp::Timestamp>> first_timestamp;  // audio-only pipelines
  // Present when the muxer also records the pipeline's video.
  std::shared_ptr<EncoderPairGate> pair = nullptr;
  // Cancelled when the pipeline stops.
  rt::CancellationToken stop = rt::CancellationToken();
};

// The per-frame timing of one audio track: start gate, pauses, overlap
// trimming and gap filling on a sample-counted timeline.
class AudioTrackTiming {
 public:
  explicit AudioTrackTiming(const AudioMuxInputs& in);
  struct Out {
    media_info::FramePtr frame;
    timestamp::Duration timestamp;
  };
  // The frames to write for one captured frame, silence first.
  Result<std::vector<Out>> process(CapturedAudioFrame frame, timestamp::Instant now);
  // Whether `frame` would be the track's first admitted frame that still
  // needs the alignment to the video start (the caller then waits for it).
  bool wants_video_start(const CapturedAudioFrame& frame) const;
  // The video start did not come in time: the track goes on ungated.
  void video_start_expired() { pair_done_ = true; }
  // Silence that brings the track to the pipeline's end (pauses removed):
  // its first sample and sample count, counted on the track.
  std::pair<std::uint64_t, std::uint64_t> tail(timestamp::Instant now);
  std::optional<project::AudioGapSummary> gap_summary() const;
  const std::optional<timestamp::Timestamp>& first_capture() const { return first_capture_; }

 private:
  Result<void> silence(std::uint64_t samples, std::vector<Out>& out);
  media_info::AudioInfo info_;
  std::shared_ptr<RecordingStartGate> gate_;
  timestamp::Timestamps start_;
  SharedWallClockPause pause_;
  SharedHealthSender health_;
  AudioTimestampGenerator generator_;
  AudioGapTracker tracker_;
  std::optional<timestamp::Timestamp> first_capture_;
  std::uint64_t held_frames_ = 0;
  std::uint64_t frame_index_ = 0;
  bool admitted_ = false;
  std::shared_ptr<EncoderPairGate> pair_;
  bool pair_done_ = true;
  // Track time at the first frame: the head the alignment to the video start
  // added (the timeline moved forward when the audio began later).
  timestamp::Duration origin_;
};

// "mux-audio" for muxer M.
inline constexpr std::uint64_t kAudioDrainLimit = 500;

template <AudioMuxer M>
asio::awaitable<Status> mux_audio(AudioMuxInputs in, SharedMuxer<M> muxer) {
  using namespace asio::experimental::awaitable_operators;
  AudioTrackTiming timing(in);
  Status result;
  bool cancelled = false;
  std::optional<timestamp::Instant> drain_started;
  std::uint64_t drained = 0;
  std::uint64_t skipped = 0;
  // Writes the frames in order, taking the muxer's lock once per frame.
  auto write = [](SharedMuxer<M> m, SharedHealthSender health,
                  std::vector<AudioTrackTiming::Out> frames) -> asio::awaitable<Status> {
    for (auto& f : frames) {
      auto call = with_muxer<M>(m, [frame = std::move(f.frame), at = f.timestamp](M& mx) mutable {
        return mx.send_audio_frame(std::move(frame), at);
      });
      auto called = co_await std::move(call);
      Status sent = called ? std::move(*called) : Status(std::unexpected(called.error()));
      if (!sent) {
        health.emit(PipelineHealthEvent::AudioDegradedToVideoOnly{sent.error().display()});
        co_return std::unexpected(sent.error().context("Audio muxer stopped accepting frames"));
      }
    }
    co_return Status();
  };
  for (;;) {
    std::optional<CapturedAudioFrame> next;
    if (!cancelled) {
      auto recv = in.rx->recv();
      auto stopped = in.stop.cancelled();
      auto race = std::move(recv) || std::move(stopped);
      auto got = co_await std::move(race);
      if (got.index() == 1) {
        cancelled = true;
        drain_started = timestamp::Instant::now();
        continue;
      }
      next = std::move(std::get<0>(got));
      if (!next) break;
    } else {
      // The drain takes only what is already queued, never waiting.
      if (drained >= kAudioDrainLimit) break;
      auto got = in.rx->try_recv();
      if (!got) break;
      next = std::move(*got);
    }
    if (timing.wants_video_start(*next)) {
      auto wait = EncoderPairGate::wait(in.pair);
      auto video_start = co_await std::move(wait);
      if (!video_start) {
        log::warn(kTarget,
                  "Video start gate expired before first video frame; audio will start without encoder-pair gating",
                  {{"timeout_ms", std::uint64_t{500}}});
        timing.video_start_expired();
      }
    }
    auto frames = timing.process(std::move(*next), timestamp::Instant::now());
    if (!frames) {
      if (cancelled) {
        ++skipped;
        log::warn(kTarget,
                  fmt::format("mux-audio drain: error processing frame, skipping: {}", frames.error().display()));
        continue;
      }
      result = std::unexpected(frames.error());
      break;
    }
    if (cancelled && !frames->empty()) ++drained;
    if (in.first_timestamp && timing.first_capture()) {
      (void)in.first_timestamp->send(*timing.first_capture());
      in.first_timestamp.reset();
    }
    if (!frames->empty()) {
      auto written = write(muxer, in.health, std::move(*frames));
      result = co_await std::move(written);
    }
    if (!result) break;
  }
  if (cancelled && (drained > 0 || skipped > 0))
    log::info(
        kTarget, "mux-audio drain complete",
        {{"drained", drained},
         {"skipped", skipped},
         {"degraded", false},
         {"elapsed_ms", timestamp::Instant::now().duration_since(*drain_started).saturating_nanos() / 1'000'000}});
  // The tail: only after a stop (a track whose channel closed ends there).
  if (result && cancelled) {
    const auto [first_sample, samples] = timing.tail(timestamp::Instant::now());
    if (samples > 0) {
      auto pad = send_silence_chunked<M>(timing.first_capture().value_or(timestamp::Timestamp(in.start.instant)), muxer,
                                         in.info, first_sample, samples);
      auto padded = co_await std::move(pad);
      if (!padded) {
        log::warn(kTarget,
                  fmt::format("Audio muxer rejected tail padding, continuing video-only: {}", padded.error().display()),
                  {{"samples", samples}});
      } else {
        log::info(kTarget, "Padded audio tail with silence", {{"samples", samples}});
      }
    }
  }
  if (auto summary = timing.gap_summary()) in.gap_summary->set_once(*summary);
  auto stop = stop_muxer<M>(muxer);
  co_await std::move(stop);
  co_return result;
}

inline asio::awaitable<std::pair<const char*, rt::JoinResult<Status>>> join_named(const char* name,
                                                                                  rt::JoinHandle<Status> handle) {
  auto join = handle.join();
  auto r = co_await std::move(join);
  co_return std::pair(name, std::move(r));
}

// The supervision task: awaits the pool's tasks as they end (a failure
// cancels the pipeline), then finishes the muxer on a blocking thread and
// completes the done cell with the first failure.
template <Muxer M>
asio::awaitable<void> supervise(std::vector<TaskPool::Entry> tasks, SharedMuxer<M> muxer, timestamp::Timestamps start,
                                rt::CancellationToken stop, std::shared_ptr<PipelineDone> done) {
  rt::JoinSet<std::pair<const char*, rt::JoinResult<Status>>> set;
  for (auto& [name, handle] : tasks) set.spawn(join_named(name, std::move(handle)));
  std::optional<Error> first;
  for (;;) {
    auto next = set.join_next();
    auto joined = co_await std::move(next);
    if (!joined) break;
    std::optional<Error> failure;
    if (!*joined) {
      failure = Error("Task supervision failed unexpectedly");
    } else {
      auto& [name, r] = **joined;
      if (!r) {
        failure = Error(fmt::format("Task {} failed unexpectedly", name));
      } else if (!*r) {
        failure = r->error().context(fmt::format("Task {} failed", name));
      }
    }
    if (failure) {
      stop.cancel();
      if (!first) first = std::move(failure);
    }
  }
  const auto final_ts = timestamp::Instant::now().duration_since(start.instant);
  auto job = rt::spawn_blocking([muxer, final_ts] { return muxer->lock()->finish(final_ts); });
  auto join = job.join();
  auto finished = co_await std::move(join);
  std::optional<Error> finish_failure;
  auto scope = current_build_scope();
  if (!finished) {
    finish_failure = Error("Muxer finalization task failed");
  } else if (!*finished) {
    finish_failure = finished->error().context("Muxer finish failed");
  } else if (!**finished) {
    log::warn(kTarget, fmt::format("Muxer cleanup failed: {}", (*finished)->error().display()));
    if (scope)
      scope->record_finalization_error(fmt::format("Muxer cleanup failed: {}", (*finished)->error().display()));
  }
  if (finish_failure && scope)
    scope->record_finalization_error(fmt::format("Muxer cleanup failed: {}", finish_failure->display()));
  done->complete(first ? std::move(first) : std::move(finish_failure));
}

// The audio set-up: no source, or one source feeding the pipeline's audio
// channel. Several sources are combined by the audio mixer.
struct PreparedAudio {
  std::shared_ptr<AudioFrameReceiver> rx;
  media_info::AudioInfo info;
  bool wireless = false;
  std::vector<ErasedAudioSource> sources;
};
// "stop-audio": when the stop token is cancelled, stops the audio sources
// and closes the pipeline's audio channel, so that "mux-audio" drains what
// is queued and ends even when a source does not let go of its sender.
asio::awaitable<Status> stop_audio_sources(std::shared_ptr<AudioFrameReceiver> rx, rt::CancellationToken stop,
                                           std::vector<ErasedAudioSource> sources);
// One source feeds the pipeline's audio channel directly; two or more are
// mixed on the "audio-mixer" thread into 48 kHz stereo float frames (the
// "audio-mixer-stop" task ends it with the build's stop token). The mixer's
// ready signal is waited for at most 5 s.
asio::awaitable<Result<std::optional<PreparedAudio>>> setup_audio_sources(std::vector<AudioSourceBox> sources,
                                                                          timestamp::Timestamps start, SetupCtx& ctx);
// The mixer's output: 48 kHz stereo F32 interleaved, 1,024 samples a frame.
media_info::AudioInfo mixer_output_info();

// Sets up the muxer, gives it the health sender and shares it.
template <Muxer M>
asio::awaitable<Result<SharedMuxer<M>>> setup_shared_muxer(typename M::Config config, std::filesystem::path path,
                                                           std::optional<media_info::VideoInfo> video,
                                                           std::optional<media_info::AudioInfo> audio,
                                                           const BuildCtx& ctx, TaskPool& pool) {
  auto setup = M::setup(std::move(config), std::move(path), video, audio, ctx.pause_flag, pool);
  auto muxer = co_await std::move(setup);
  if (!muxer) co_return std::unexpected(muxer.error());
  muxer->set_health_sender(ctx.health_tx);
  co_return std::make_shared<Mutex<M>>(std::move(*muxer));
}

// The first steps of every build: the build context (its stop token joins
// the current scope and is cancelled if the build fails), the task pool and
// the sources' set-up context.
struct BuildStart {
  explicit BuildStart(const OutputPipelineBuilder& builder)
      : ctx(BuildCtx::create()),
        cancel_on_failure(ctx.stop.drop_guard()),
        samples(std::make_shared<SharedAudioSampleCounter>(builder.start(), 48000)),
        setup{&pool, ctx.health_tx, samples, ctx.stop, ctx.shared_cell} {
    if (builder.pause_flag()) ctx.pause_flag = builder.pause_flag();
  }
  BuildCtx ctx;
  rt::CancelOnDrop cancel_on_failure;
  TaskPool pool;
  std::shared_ptr<SharedAudioSampleCounter> samples;
  SetupCtx setup;
};

Status create_private_dir(const std::filesystem::path& dir);

}  // namespace pipeline_detail

// Builds a pipeline with a video source (and the builder's audio sources,
// when the muxer takes audio too).
template <VideoSource V, VideoMuxer M>
asio::awaitable<Result<OutputPipeline>> finish_build(OutputPipelineBuilder builder, typename M::Config muxer_config,
                                                     typename V::Config video_config) {
  using namespace pipeline_detail;
  auto start = std::make_unique<BuildStart>(builder);
  auto& ctx = start->ctx;
  auto& pool = start->pool;
  auto& setup = start->setup;
  const auto& samples = start->samples;

  auto source_setup = V::setup(std::move(video_config), setup);
  auto source = co_await std::move(source_setup);
  if (!source) co_return std::unexpected(source.error());
  const media_info::VideoInfo info = (*source)->video_info();
  auto [video_tx, video_rx_value] = rt::channel<CapturedVideoFrame>(video_source_channel_capacity(info));
  auto video_rx = std::make_shared<VideoFrameReceiver>(std::move(video_rx_value));

  std::optional<PreparedAudio> audio;
  if constexpr (AudioMuxer<M>) {
    auto prepare = setup_audio_sources(std::move(builder.audio_sources()), builder.start(), setup);
    auto prepared = co_await std::move(prepare);
    if (!prepared) co_return std::unexpected(prepared.error().context("setup_audio_sources"));
    audio = std::move(*prepared);
  }

  auto muxer_setup = setup_shared_muxer<M>(std::move(muxer_config), builder.path(), info,
                                           audio ? std::optional(audio->info) : std::nullopt, ctx, pool);
  auto shared_muxer = co_await std::move(muxer_setup);
  if (!shared_muxer) co_return std::unexpected(shared_muxer.error());
  auto muxer = std::move(*shared_muxer);

  SharedWallClockPause pause(ctx.pause_flag);
  auto figures = std::make_shared<VideoFigures>();
  auto gap_summary = std::make_shared<GapSummaryCell>();
  auto [first_tx, first_rx] = rt::oneshot<timestamp::Timestamp>();
  auto [ack_tx, ack_rx] = rt::oneshot<Status>();

  pool.spawn("capture-video", capture_video<V>(*source, std::move(video_tx), video_rx, ctx.stop,
                                               std::make_shared<rt::OneshotSender<Status>>(std::move(ack_tx))));
  VideoMuxInputs video_in{video_rx,
                          builder.gate(),
                          builder.start(),
                          pause,
                          figures,
                          std::make_shared<rt::OneshotSender<timestamp::Timestamp>>(std::move(first_tx)),
                          frame_interval(info.frame_rate.num, info.frame_rate.den)};
  std::shared_ptr<EncoderPairGate> pair;
  if constexpr (AudioMuxer<M>) {
    if (audio) pair = std::make_shared<EncoderPairGate>();
  }
  video_in.pair = pair;
  video_in.stop = ctx.stop;
  pool.spawn("mux-video", mux_video<M>(std::move(video_in), muxer));
  if constexpr (AudioMuxer<M>) {
    if (audio) {
      SharedHealthSender health;
      health.set(ctx.health_tx);
      pool.spawn("stop-audio", stop_audio_sources(audio->rx, ctx.stop, std::move(audio->sources)));
      AudioMuxInputs audio_in{audio->rx, audio->info, audio->wireless, builder.gate(), builder.start(),
                              pause,     samples,     gap_summary,     health,         nullptr,
                              pair};
      audio_in.stop = ctx.stop;
      pool.spawn("mux-audio", mux_audio<M>(std::move(audio_in), muxer));
    }
  }
  spawn_tracked(supervise<M>(pool.take(), muxer, builder.start(), ctx.stop, ctx.done)).detach();
  log::info(kTarget, fmt::format("Built pipeline for output {}", builder.path().string()));

  auto ack_wait = ack_rx.recv();
  auto acked = co_await std::move(ack_wait);
  if (!acked) co_return std::unexpected(Error("Video source startup acknowledgement was lost"));
  if (!*acked) co_return std::unexpected(acked->error());
  (void)start->cancel_on_failure.disarm();
  co_return OutputPipeline(
      OutputPipeline::Parts{std::move(ctx), builder.path(), std::move(first_rx), figures, gap_summary, info});
}

// Builds an audio-only pipeline.
template <AudioMuxer M>
asio::awaitable<Result<OutputPipeline>> finish_build_audio(OutputPipelineBuilder builder,
                                                           typename M::Config muxer_config) {
  using namespace pipeline_detail;
  auto start = std::make_unique<BuildStart>(builder);
  auto& ctx = start->ctx;
  auto& pool = start->pool;
  auto& setup = start->setup;
  const auto& samples = start->samples;
  if (builder.audio_sources().empty()) co_return std::unexpected(Error("Invariant: No audio sources"));
  auto prepare = setup_audio_sources(std::move(builder.audio_sources()), builder.start(), setup);
  auto prepared = co_await std::move(prepare);
  if (!prepared) co_return std::unexpected(prepared.error().context("setup_audio_sources"));
  if (!*prepared) co_return std::unexpected(Error("No audio configuration provided"));
  auto audio = std::move(**prepared);

  auto muxer_setup =
      setup_shared_muxer<M>(std::move(muxer_config), builder.path(), std::nullopt, audio.info, ctx, pool);
  auto shared_muxer = co_await std::move(muxer_setup);
  if (!shared_muxer) co_return std::unexpected(shared_muxer.error());
  auto muxer = std::move(*shared_muxer);

  auto gap_summary = std::make_shared<GapSummaryCell>();
  auto [first_tx, first_rx] = rt::oneshot<timestamp::Timestamp>();
  SharedHealthSender health;
  health.set(ctx.health_tx);
  // The audio channel ends when its sources end; the stop token ends them
  // through the channel's close.
  pool.spawn("stop-audio", stop_audio_sources(audio.rx, ctx.stop, std::move(audio.sources)));
  AudioMuxInputs audio_in{
      audio.rx,        audio.info,
      audio.wireless,  builder.gate(),
      builder.start(), SharedWallClockPause(ctx.pause_flag),
      samples,         gap_summary,
      health,          std::make_shared<rt::OneshotSender<timestamp::Timestamp>>(std::move(first_tx))};
  audio_in.stop = ctx.stop;
  pool.spawn("mux-audio", mux_audio<M>(std::move(audio_in), muxer));
  spawn_tracked(supervise<M>(pool.take(), muxer, builder.start(), ctx.stop, ctx.done)).detach();
  log::info(kTarget, fmt::format("Built pipeline for output {}", builder.path().string()));
  (void)start->cancel_on_failure.disarm();
  co_return OutputPipeline(
      OutputPipeline::Parts{std::move(ctx), builder.path(), std::move(first_rx), nullptr, gap_summary, std::nullopt});
}

}  // namespace rix::recording
