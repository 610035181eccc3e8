#include "rix/recording/output_pipeline/macos/mp4_muxer.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/output_pipeline/bounded_send.h"
#include "rix/recording/output_pipeline/core/disk_space.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/runtime.h"

namespace rix::recording::output_pipeline::macos {
namespace fs = std::filesystem;
namespace mp4 = enc_avfoundation::mp4;
using timestamp::Duration;
using QueueKind = mp4::QueueFrameError::Kind;

struct Mp4Profile {
  bool screen;
  const char* buffer_size_message;
  const char* video_thread;
  const char* audio_thread;
  const char* video_start_failure;
  const char* audio_start_failure;
  const char* started;
  const char* drop_source;
  const char* audio_ready_error;
  const char* disk_full;  // {} MiB left
  const char* video_poisoned;
  const char* audio_poisoned;
  const char* video_frame_error;  // "Failed to encode video frame"
  const char* audio_frame_error;
  const char* busy;
  const char* video_summary;
  const char* audio_summary;
  const char* video_disconnected;
  const char* audio_full;
  const char* audio_disconnected;
  const char* stop_video_closed;
  const char* stop_audio_closed;
  const char* finish_video_closed;
  const char* finish_audio_closed;
  const char* video_join_name;
  Duration video_join_limit;
  const char* audio_join_name;
  const char* audio_timeout_suffix;
  const char* finish_poisoned;
  const char* finish_failed;  // "...: {}"
};

const Mp4Profile kScreenMp4Profile = {
    true,
    "MP4 muxer encoder channel buffer size",
    "mp4-video-encoder",
    "mp4-audio-encoder",
    "MP4 encoder thread ended unexpectedly",
    "MP4 audio encoder thread ended unexpectedly",
    "Started non-blocking MP4 encoder",
    "muxer:macos-mp4",
    "Failed to send audio ready signal",
    "Disk space exhausted ({}MB left), stopping recording to preserve output",
    "MP4 encoder mutex poisoned",
    "MP4 audio encoder mutex poisoned",
    "Failed to encode video frame",
    "Failed to encode audio frame",
    "MP4 encoder busy, frame queued after max retries",
    "MP4 video encoder timing summary",
    "MP4 audio encoder summary",
    "MP4 encoder video channel disconnected",
    "MP4 audio encoder buffer full, dropping frame",
    "MP4 audio encoder channel disconnected",
    "MP4 encoder video channel already closed during stop: {}",
    "MP4 encoder audio channel already closed during stop: {}",
    "MP4 encoder video channel already closed during finish: {}",
    "MP4 encoder audio channel already closed during finish: {}",
    "MP4 encoder video thread",
    Duration::from_secs(8),
    "MP4 audio encoder thread",
    "; finalizing MP4 to preserve the recording, tail audio may be truncated",
    "MP4 encoder mutex poisoned during finish",
    "Failed to finish MP4 encoder: {}",
};

const Mp4Profile kCameraMp4Profile = {
    false,
    "Camera MP4 muxer encoder channel buffer size",
    "mp4-camera-encoder",
    "mp4-camera-audio-encoder",
    "Camera MP4 encoder thread ended unexpectedly",
    "Camera MP4 audio encoder thread ended unexpectedly",
    "Started non-blocking camera MP4 encoder",
    "muxer:macos-mp4-camera",
    "Failed to send camera audio ready signal",
    "Disk space exhausted ({}MB left), stopping camera recording to preserve output",
    "Camera MP4 encoder mutex poisoned",
    "Camera MP4 audio encoder mutex poisoned",
    "Failed to encode camera frame",
    "Failed to encode camera audio frame",
    "Camera MP4 encoder busy, frame queued after max retries",
    "Camera MP4 encoder timing summary",
    "Camera MP4 audio encoder summary",
    "Camera MP4 encoder channel disconnected",
    "Camera MP4 audio encoder buffer full, dropping frame",
    "Camera MP4 audio encoder channel disconnected",
    "Camera MP4 encoder channel already closed during stop: {}",
    "Camera MP4 audio encoder channel already closed during stop: {}",
    "Camera MP4 encoder channel already closed during finish: {}",
    "Camera MP4 audio encoder channel already closed during finish: {}",
    "Camera MP4 encoder thread",
    Duration::from_secs(5),
    "Camera MP4 audio encoder thread",
    "; finalizing camera MP4 to preserve the recording, tail audio may be truncated",
    "Camera MP4 encoder mutex poisoned during finish",
    "Failed to finish camera MP4 encoder: {}",
};

namespace {

constexpr auto kReadyLimit = std::chrono::seconds(5);
constexpr auto kStopMarkerLimit = std::chrono::seconds(2);
constexpr auto kFinishMarkerLimit = std::chrono::seconds(5);
constexpr auto kFinishLockLimit = std::chrono::seconds(5);
constexpr auto kBusySleep = std::chrono::microseconds(500);
constexpr int kVideoAttempts = 100;
constexpr int kAudioAttempts = 50;

using EncoderCell = Mutex<std::unique_ptr<mp4::MP4Encoder>>;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

const Mp4VideoItem kVideoEnd{Mp4VideoItem::Kind::End, {}, {}};
const Mp4AudioItem kAudioEnd{true, nullptr, {}};

Status fatal(const FatalErrorSlot& slot, std::string message) {
  set_fatal_error(slot, message);
  return fail(std::move(message));
}

// What the loops do with one refusal of the encoder: the message of a fatal
// one, or none (the item is given up or warned about).
struct Refusal {
  bool stop = false;  // Finished: end quietly
  std::optional<std::string> fatal;
};
Refusal classify(const mp4::QueueFrameError& e, const char* what, bool with_position, std::uint64_t frame,
                 Duration ts) {
  const std::string position = with_position ? fmt::format(" (frame #{}, ts={})", frame, format_limit(ts)) : "";
  switch (e.kind()) {
    case QueueKind::Failed:
    case QueueKind::WriterFailed: return {false, fmt::format("{}: {}{}", what, e.display(), position)};
    case QueueKind::Finished: return {true, std::nullopt};
    default: rix::log::warn(kLogTarget, fmt::format("{}: {}", what, e.display())); return {};
  }
}

// The video encoder thread.
Status video_loop(const Mp4Profile& p, rt::OneshotSender<Status> ready, rt::Receiver<Mp4VideoItem> rx,
                  FatalErrorSlot slot, std::shared_ptr<EncoderCell> encoder, Counter count,
                  std::optional<ChannelDepth> depth, fs::path output, SharedHealthSender health) {
  boost_encoder_thread_qos();
  if (!ready.send(Status{})) return fail("Failed to send ready signal - receiver dropped");
  DiskSpaceMonitor disk;
  std::uint64_t busy = 0;
  while (auto item = rx.recv_blocking()) {
    if (item->kind == Mp4VideoItem::Kind::End) break;
    if (depth) take_one(*depth);
    if (fatal_error_message(slot)) break;
    if (const auto polled = disk.poll(output, health); polled.status == DiskSpaceMonitor::Status::Exhausted)
      return fatal(slot, fmt::format(fmt::runtime(p.disk_full), polled.free_bytes.value_or(0) / 1'048'576));
    if (item->kind != Mp4VideoItem::Kind::Frame) {
      auto guard = encoder->lock();
      if (guard.poisoned()) return fatal(slot, p.video_poisoned);
      if (item->kind == Mp4VideoItem::Kind::Pause)
        (*guard)->pause();
      else
        (*guard)->resume();
      continue;
    }
    for (int attempt = 1; attempt <= kVideoAttempts; ++attempt) {
      Result<void, mp4::QueueFrameError> queued;
      {
        auto guard = encoder->lock();
        if (guard.poisoned()) return fatal(slot, p.video_poisoned);
        queued = (*guard)->queue_video_frame(asset_writer::SampleBuffer{item->frame.share(), std::nullopt, {}, true},
                                             item->timestamp);
      }
      if (queued) break;
      if (queued.error().kind() == QueueKind::NotReadyForMore) {
        if (attempt < kVideoAttempts) {
          std::this_thread::sleep_for(kBusySleep);
          continue;
        }
        ++busy;
        if (busy <= 5 || busy % 100 == 0) rix::log::debug(kLogTarget, p.busy, {{"encoder_busy_count", busy}});
        break;
      }
      const auto refusal = classify(queued.error(), p.video_frame_error, p.screen, count->load(), item->timestamp);
      if (refusal.stop) return {};
      if (refusal.fatal) return fatal(slot, *refusal.fatal);
      break;
    }
    count->fetch_add(1);
  }
  if (const auto frames = count->load(); frames != 0)
    rix::log::debug(
        kLogTarget, p.video_summary,
        {{"total_frames", frames},
         {"encoder_busy_count", busy},
         {"busy_pct", fmt::format("{:.1f}%", static_cast<double>(busy) * 100.0 / static_cast<double>(frames))}});
  return {};
}

// The audio encoder thread.
Status audio_loop(const Mp4Profile& p, rt::OneshotSender<Status> ready, rt::Receiver<Mp4AudioItem> rx,
                  FatalErrorSlot slot, std::shared_ptr<EncoderCell> encoder, Counter count,
                  std::optional<ChannelDepth> depth) {
  boost_encoder_thread_qos();
  if (!ready.send(Status{})) return fail(p.audio_ready_error);
  std::uint64_t busy = 0;
  while (auto item = rx.recv_blocking()) {
    if (item->end) break;
    if (depth) take_one(*depth);
    if (fatal_error_message(slot)) break;
    for (int attempt = 1; attempt <= kAudioAttempts; ++attempt) {
      Result<void, mp4::QueueFrameError> queued;
      {
        auto guard = encoder->lock();
        if (guard.poisoned()) return fatal(slot, p.audio_poisoned);
        queued = (*guard)->queue_audio_frame(*item->frame, item->timestamp);
      }
      if (queued) break;
      if (queued.error().kind() == QueueKind::NotReadyForMore) {
        if (attempt < kAudioAttempts) {
          std::this_thread::sleep_for(kBusySleep);
          continue;
        }
        ++busy;
        break;
      }
      const auto refusal = classify(queued.error(), p.audio_frame_error, true, count->load(), item->timestamp);
      if (refusal.stop) return {};
      if (refusal.fatal) return fatal(slot, *refusal.fatal);
      break;
    }
    count->fetch_add(1);
  }
  if (const auto frames = count->load(); frames != 0)
    rix::log::debug(kLogTarget, p.audio_summary, {{"total_frames", frames}, {"encoder_busy_count", busy}});
  return {};
}

// Starts a thread and waits (bounded) for its start-up report.
template <typename F>
Result<WorkerHandle> start_thread(const char* name, const char* ended_without_report, F body,
                                  rt::OneshotReceiver<Status>& ready) {
  auto thread = WorkerHandle::spawn(name, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  auto outcome = ready.recv_blocking_for(kReadyLimit);
  if (!outcome) {
    if (outcome.error() == rt::OneshotError::Closed) return fail(ended_without_report);
    return std::unexpected(Error(fmt::format("{} did not report its start within 5s", name), ErrorKind::TimedOut));
  }
  if (!*outcome) return std::unexpected(outcome->error());
  return std::move(*thread);
}

}  // namespace

struct Mp4MuxerBase::State {
  rt::Sender<Mp4VideoItem> video_tx;
  std::optional<rt::Sender<Mp4AudioItem>> audio_tx;
  std::shared_ptr<EncoderCell> encoder;
  std::optional<WorkerHandle> video_thread;
  std::optional<WorkerHandle> audio_thread;
  std::optional<ChannelDepth> audio_pending;
  bool instant_mode = false;
};

std::pair<mp4::BitrateProfile, bool> bitrate_profile(const Mp4MuxerConfig& config, bool screen) {
  if (config.instant_mode) return {mp4::BitrateProfile::Balanced, true};
  if (screen && config.ultra) return {mp4::BitrateProfile::Ultra, false};
  if (config.compatibility) return {mp4::BitrateProfile::Compatibility, false};
  return {mp4::BitrateProfile::Balanced, false};
}

Mp4MuxerBase::Mp4MuxerBase(const Mp4Profile& profile)
    : profile_(&profile),
      drops_(std::nullopt, profile.drop_source),
      fatal_(make_fatal_error_slot()),
      video_count_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      audio_count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
Mp4MuxerBase::Mp4MuxerBase(Mp4MuxerBase&&) noexcept = default;
Mp4MuxerBase& Mp4MuxerBase::operator=(Mp4MuxerBase&&) noexcept = default;
Mp4MuxerBase::~Mp4MuxerBase() = default;

std::uint64_t Mp4MuxerBase::video_frames() const { return video_count_->load(); }
std::uint64_t Mp4MuxerBase::audio_frames() const { return audio_count_->load(); }

Status Mp4MuxerBase::open(const Mp4MuxerConfig& config, const fs::path& output,
                          const std::optional<media_info::VideoInfo>& video_info,
                          const std::optional<media_info::AudioInfo>& audio_info, PauseFlag pause_flag) {
  const Mp4Profile& p = *profile_;
  if (!video_info) return fail("Invariant: No video source provided");
  RIX_TRY(check_disk_space_to_start(output));
  const std::size_t buffer_size = get_mp4_muxer_buffer_size(config.instant_mode);
  rix::log::debug(kLogTarget, p.buffer_size_message,
                  {{"buffer_size", buffer_size}, {"instant_mode", config.instant_mode}});
  auto [video_tx, video_rx] = rt::exact_channel<Mp4VideoItem>(buffer_size);
  auto [video_ready_tx, video_ready_rx] = rt::oneshot<Status>();
  const auto [profile, instant] = bitrate_profile(config, p.screen);
  auto encoder = mp4::MP4Encoder::init(output, *video_info, audio_info, config.output_height, profile, instant);
  if (!encoder) return std::unexpected(Error(encoder.error().display()));
  auto cell = std::make_shared<EncoderCell>(std::move(*encoder));
  pause_flag_ = std::move(pause_flag);

  std::optional<ChannelDepth> video_depth;
  std::optional<ChannelDepth> audio_depth;
  if (config.instant_mode) {
    if (p.screen) {
      auto [tracker, depth] = ChannelPressureTracker::create(buffer_size);
      video_pressure_.emplace(std::move(tracker));
      video_depth = std::move(depth);
    }
    if (audio_info) {
      auto [tracker, depth] = ChannelPressureTracker::create(buffer_size);
      audio_pressure_.emplace(std::move(tracker));
      audio_depth = std::move(depth);
    }
  }

  auto state = std::make_unique<State>(
      State{std::move(video_tx), std::nullopt, cell, std::nullopt, std::nullopt, audio_depth, config.instant_mode});
  auto video_thread = start_thread(
      p.video_thread, p.video_start_failure,
      [&p, ready = std::make_shared<rt::OneshotSender<Status>>(std::move(video_ready_tx)),
       rx = std::make_shared<rt::Receiver<Mp4VideoItem>>(std::move(video_rx)), slot = fatal_, cell,
       count = video_count_, video_depth, output, health = health_]() mutable {
        return video_loop(p, std::move(*ready), std::move(*rx), slot, cell, count, video_depth, output, health);
      },
      video_ready_rx);
  if (!video_thread) return std::unexpected(video_thread.error());
  state->video_thread.emplace(std::move(*video_thread));

  if (audio_info) {
    auto [audio_tx, audio_rx] = rt::exact_channel<Mp4AudioItem>(buffer_size);
    auto [audio_ready_tx, audio_ready_rx] = rt::oneshot<Status>();
    auto audio_thread = start_thread(
        p.audio_thread, p.audio_start_failure,
        [&p, ready = std::make_shared<rt::OneshotSender<Status>>(std::move(audio_ready_tx)),
         rx = std::make_shared<rt::Receiver<Mp4AudioItem>>(std::move(audio_rx)), slot = fatal_, cell,
         count = audio_count_, audio_depth]() mutable {
          return audio_loop(p, std::move(*ready), std::move(*rx), slot, cell, count, audio_depth);
        },
        audio_ready_rx);
    if (!audio_thread) return std::unexpected(audio_thread.error());
    state->audio_tx.emplace(std::move(audio_tx));
    state->audio_thread.emplace(std::move(*audio_thread));
  }
  state_ = std::move(state);
  rix::log::info(kLogTarget, p.started, {{"path", output.string()}});
  return {};
}

void Mp4MuxerBase::set_health_sender(HealthSender health) {
  health_.set(health);
  drops_.set_health_sender(std::move(health));
}

Status Mp4MuxerBase::send_video_frame(media_frame::Frame frame, Duration timestamp) {
  if (auto message = fatal_error_message(fatal_)) return fail(std::move(*message));
  if (!state_) return {};
  if (pause_flag_ && pause_flag_->load()) {
    if (!pause_sent_) {
      (void)state_->video_tx.try_send(Mp4VideoItem{Mp4VideoItem::Kind::Pause, {}, {}});
      pause_sent_ = true;
    }
    return {};
  }
  if (pause_sent_) {
    (void)state_->video_tx.try_send(Mp4VideoItem{Mp4VideoItem::Kind::Resume, {}, {}});
    pause_sent_ = false;
  }
  if (video_pressure_) video_pressure_->record_send();
  auto sent = state_->video_tx.try_send(Mp4VideoItem{Mp4VideoItem::Kind::Frame, std::move(frame), timestamp});
  if (sent) {
    drops_.record_frame();
    return {};
  }
  if (video_pressure_) take_one(video_pressure_->depth());
  if (sent.error().is_full())
    drops_.record_drop();
  else
    rix::log::trace(kLogTarget, profile_->video_disconnected);
  return {};
}

Status Mp4MuxerBase::send_audio_frame(media_info::FramePtr frame, Duration timestamp) {
  if (auto message = fatal_error_message(fatal_)) return fail(std::move(*message));
  if (!state_ || !state_->audio_tx || !frame) return {};
  // A copy of its own: the caller's buffer goes back to its source.
  std::shared_ptr<AVFrame> copy(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!copy) return {};
  copy->format = frame->format;
  copy->nb_samples = frame->nb_samples;
  copy->sample_rate = frame->sample_rate;
  if (av_channel_layout_copy(&copy->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(copy.get(), 0) < 0 ||
      av_frame_copy(copy.get(), frame.get()) < 0 || av_frame_copy_props(copy.get(), frame.get()) < 0)
    return {};
  if (audio_pressure_) audio_pressure_->record_send();
  auto sent = state_->audio_tx->try_send(Mp4AudioItem{false, std::move(copy), timestamp});
  if (sent) return {};
  if (audio_pressure_) take_one(audio_pressure_->depth());
  rix::log::trace(kLogTarget, sent.error().is_full() ? profile_->audio_full : profile_->audio_disconnected);
  return {};
}

void Mp4MuxerBase::stop() {
  if (!state_) return;
  const auto video = send_marker_within(state_->video_tx, kVideoEnd, kStopMarkerLimit);
  if (video.kind == MarkerOutcome::Kind::Closed)
    rix::log::trace(kLogTarget, fmt::format(fmt::runtime(profile_->stop_video_closed), video.error));
  if (state_->audio_tx) {
    const auto audio = send_marker_within(*state_->audio_tx, kAudioEnd, kStopMarkerLimit);
    if (audio.kind == MarkerOutcome::Kind::Closed)
      rix::log::trace(kLogTarget, fmt::format(fmt::runtime(profile_->stop_audio_closed), audio.error));
  }
}

Result<Status> Mp4MuxerBase::finish(Duration timestamp) {
  const Mp4Profile& p = *profile_;
  auto state = std::exchange(state_, nullptr);
  if (state) {
    const auto video = send_marker_within(state->video_tx, kVideoEnd, kFinishMarkerLimit);
    if (video.kind == MarkerOutcome::Kind::Closed)
      rix::log::trace(kLogTarget, fmt::format(fmt::runtime(p.finish_video_closed), video.error));
    if (state->audio_tx) {
      const auto audio = send_marker_within(*state->audio_tx, kAudioEnd, kFinishMarkerLimit);
      if (audio.kind == MarkerOutcome::Kind::Closed)
        rix::log::trace(kLogTarget, fmt::format(fmt::runtime(p.finish_audio_closed), audio.error));
    }
    std::optional<Error> kept;
    bool video_timed_out = false;
    bool video_join_timed_out = false;
    bool audio_timed_out = false;
    std::optional<std::uint64_t> pending_audio;
    if (state->video_thread) {
      auto joined = join_worker_with_timeout(std::move(*state->video_thread), p.video_join_limit, p.video_join_name);
      if (!joined) {
        rix::log::warn(kLogTarget, joined.error().display());
        video_timed_out = true;
        video_join_timed_out = joined.error().kind() == ErrorKind::TimedOut;
        kept = joined.error();
      }
    }
    if (state->audio_thread) {
      const auto limit_ms = state->instant_mode ? 8000 : 2000;
      auto joined =
          join_worker_with_timeout(std::move(*state->audio_thread),
                                   Duration::from_millis(static_cast<std::uint64_t>(limit_ms)), p.audio_join_name);
      if (!joined && joined.error().kind() == ErrorKind::TimedOut) {
        if (state->audio_pending) pending_audio = (*state->audio_pending)->load();
        rix::log::warn(kLogTarget, joined.error().display() + p.audio_timeout_suffix,
                       {{"audio_finish_timeout_ms", limit_ms},
                        {"instant_mode", state->instant_mode},
                        {"pending_audio_frames_at_timeout", pending_audio.value_or(0)}});
        audio_timed_out = true;
      } else if (!joined) {
        rix::log::warn(kLogTarget, joined.error().display());
        if (!kept) kept = joined.error();
      }
    }
    if (p.screen) {
      rix::log::info(kLogTarget, "MP4 encoder finish frame counts",
                     {{"video_frames", video_count_->load()},
                      {"audio_frames", audio_count_->load()},
                      {"video_thread_timed_out", video_timed_out},
                      {"audio_thread_timed_out", audio_timed_out},
                      {"pending_audio_frames_at_timeout", pending_audio.value_or(0)}});
      if (audio_timed_out)
        rix::log::warn(kLogTarget,
                       "MP4 encoder finalized after audio worker timeout; recording preserved, tail audio may be "
                       "truncated",
                       {{"audio_frames", audio_count_->load()},
                        {"instant_mode", state->instant_mode},
                        {"pending_audio_frames_at_timeout", pending_audio.value_or(0)}});
    }
    // The camera file is not finalised under a video thread that is still
    // running; the screen file is, to keep what can be kept.
    if (p.screen || !video_join_timed_out) {
      // A thread that missed its limit may still hold the lock: bounded.
      auto guard = [&]() -> std::optional<EncoderCell::Guard> {
        const auto deadline = std::chrono::steady_clock::now() + kFinishLockLimit;
        for (;;) {
          if (auto g = state->encoder->try_lock()) return g;
          if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }();
      if (!guard) {
        Error e(fmt::format("{} still held after 5s; the file was not finalized", p.video_join_name),
                ErrorKind::TimedOut);
        rix::log::warn(kLogTarget, e.display());
        if (!kept) kept = std::move(e);
      } else if (guard->poisoned()) {
        Error e(p.finish_poisoned);
        rix::log::error(kLogTarget, e.display());
        if (!kept) kept = std::move(e);
      } else if (auto finished = (**guard)->finish(timestamp); !finished) {
        const char* text = mp4::finish_error_text(finished.error());
        if (p.screen && video_timed_out && video_count_->load() != 0) {
          rix::log::warn(kLogTarget,
                         fmt::format("Best-effort encoder finalize failed after thread timeout, partial output may "
                                     "still be usable: {}",
                                     text),
                         {{"video_frames", video_count_->load()}});
        } else {
          Error e(fmt::format(fmt::runtime(p.finish_failed), text));
          rix::log::warn(kLogTarget, e.display());
          if (!kept) kept = std::move(e);
        }
      }
    }
    state.reset();
    if (kept) return std::unexpected(std::move(*kept));
  }
  if (auto message = fatal_error_message(fatal_)) return std::unexpected(Error(std::move(*message)));
  return Status{};
}

}  // namespace rix::recording::output_pipeline::macos
