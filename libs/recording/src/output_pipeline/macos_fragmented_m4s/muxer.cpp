#include "rix/recording/output_pipeline/macos_fragmented_m4s/muxer.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "rix/base/env.h"
#include "rix/fragment_manifest/writers.h"
#include "rix/log/log.h"
#include "rix/recording/output_pipeline/bounded_send.h"
#include "rix/recording/output_pipeline/core/disk_space.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"
#include "rix/rt/oneshot.h"

namespace rix::recording::output_pipeline::macos_fragmented_m4s {
namespace fs = std::filesystem;
using enc_ffmpeg::mux::segmented_stream::SegmentedVideoEncoder;
using enc_ffmpeg::mux::segmented_stream::SegmentedVideoEncoderConfig;
using timestamp::Duration;

namespace {

constexpr std::size_t kDefaultBufferSize = 60;
constexpr auto kReadyLimit = std::chrono::seconds(5);
constexpr auto kMarkerLimit = std::chrono::seconds(5);
const Duration kJoinLimit = Duration::from_secs(5);

using EncoderCell = Mutex<SegmentedVideoEncoder>;

// g++ 12 reports a false maybe-uninitialized for the shared frame inside the
// channel's expected result (the same as rix/rt/waker.h works around).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Status run_encoder_thread(const Profile& profile, rt::OneshotSender<Status> ready, rt::Receiver<M4SFrameItem> frames,
                          std::shared_ptr<EncoderCell> encoder, fs::path output_dir, SharedHealthSender health) {
  (void)ready.send(Status{});
  DiskSpaceMonitor disk;
  while (auto item = frames.recv_blocking()) {
    if (item->end) break;
    (void)disk.poll(output_dir, health);
    // Once the disk is exhausted nothing more is written; the queue is still
    // drained so that the end-of-stream marker gets through.
    if (disk.stopped()) continue;
    auto guard = encoder->lock();
    if (guard.poisoned()) {
      rix::log::error(kLogTarget, profile.poisoned);
      return fail(profile.poisoned);
    }
    auto queued = profile.hw_input && guard->encoder().hw_frames
                      ? guard->queue_hw_pixel_buffer(&item->frame, item->timestamp)
                      : guard->queue_frame(media_info::FramePtr(av_frame_clone(item->frame.av())), item->timestamp);
    if (!queued) {
      rix::log::error(kLogTarget, "Failed to encode frame", {{"error", queued.error().display()}});
      return std::unexpected(Error(queued.error().display()));
    }
  }
  return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

const Profile kScreenProfile = {
    "muxer:macos-fragmented",
    "m4s-segment-encoder",
    true,
    "M4S muxer encoder channel buffer size",
    "Started M4S fragmented video encoder",
    "M4S encoder thread ended unexpectedly",
    "M4S encoder channel disconnected",
    "M4S encoder channel closed during stop retry",
    "M4S encoder channel still full after retries, finish() will deliver sentinel",
    "M4S encoder",
    "Failed to finish segmented encoder",
    "invariant: video config expected",
    "Encoder mutex poisoned - encoder thread likely panicked, stopping",
    "Failed to create segments directory: ",
};

const Profile kCameraProfile = {
    "muxer:macos-fragmented-camera",
    "m4s-camera-segment-encoder",
    false,
    "M4S camera muxer encoder channel buffer size",
    "Started M4S fragmented camera encoder",
    "M4S camera encoder thread ended unexpectedly",
    "M4S camera encoder channel disconnected",
    "M4S camera encoder channel closed during stop retry",
    "M4S camera encoder channel still full after retries, finish() will deliver sentinel",
    "M4S camera encoder",
    "Failed to finish camera segmented encoder",
    "invariant: video config expected for camera",
    "Camera encoder mutex poisoned - encoder thread likely panicked, stopping",
    "Failed to create camera segments directory: ",
};

Status create_segments_folder(const fs::path& folder, std::string_view prefix) {
  if (auto made = pipeline_detail::create_private_dir(folder); !made)
    return std::unexpected(made.error().context(fmt::format("{}{}", prefix, oop_muxer::debug_quoted(folder.string()))));
  return {};
}

std::size_t muxer_buffer_size() {
  const auto value = env::get(kMuxerBufferSizeEnv);
  const auto parsed = value ? env::parse_unsigned(*value) : std::nullopt;
  if (!parsed) return kDefaultBufferSize;
  return *parsed == 0 ? 1 : static_cast<std::size_t>(*parsed);
}

FragmentedM4SMuxerBase::FragmentedM4SMuxerBase(const Profile& profile, M4SMuxerConfig config, fs::path output_dir,
                                               media_info::VideoInfo video_info, PauseFlag pause_flag)
    : profile_(&profile),
      config_(std::move(config)),
      output_dir_(std::move(output_dir)),
      video_info_(video_info),
      pause_(config_.shared_pause_state ? *config_.shared_pause_state : SharedPauseState(std::move(pause_flag))),
      stats_(health_, profile.drop_source,
             {kLogTarget, "M4S muxer frame drop rate exceeds 5% threshold", "M4S muxer frame stats"}) {}

Status FragmentedM4SMuxerBase::check_setup(const Profile& profile, const fs::path& output_dir,
                                           const std::optional<media_info::VideoInfo>& video_info) {
  if (!video_info) return fail(profile.missing_video);
  return create_segments_folder(output_dir, profile.folder_failure);
}

Status FragmentedM4SMuxerBase::start_encoder() {
  const std::size_t buffer_size = muxer_buffer_size();
  rix::log::debug(kLogTarget, profile_->buffer_size_message, {{"buffer_size", buffer_size}});
  auto [tx, rx] = rt::exact_channel<M4SFrameItem>(buffer_size);
  auto [ready_tx, ready_rx] = rt::oneshot<Status>();

  auto publisher = fragment_manifest::video_writer_publisher(output_dir_, video_info_);
  SegmentedVideoEncoderConfig cfg;
  cfg.segment_duration = config_.segment_duration;
  cfg.output_size = config_.output_size;
  cfg.bpp = config_.bpp;
  cfg.prefer_hw_input = profile_->hw_input;
  cfg.preset = config_.preset;
  auto opened = SegmentedVideoEncoder::init(output_dir_, video_info_, cfg, publisher);
  if (!opened) return std::unexpected(Error(opened.error().display()));
  if (config_.segment_tx) publisher->set_segment_callback(*config_.segment_tx);
  auto encoder = std::make_shared<EncoderCell>(std::move(*opened));

  auto thread = WorkerHandle::spawn(
      profile_->thread_name,
      [profile = profile_, ready = std::make_shared<rt::OneshotSender<Status>>(std::move(ready_tx)),
       frames = std::make_shared<rt::Receiver<M4SFrameItem>>(std::move(rx)), encoder, dir = output_dir_,
       health = health_]() mutable {
        return run_encoder_thread(*profile, std::move(*ready), std::move(*frames), encoder, dir, health);
      });
  if (!thread) return std::unexpected(thread.error());
  // Bounded: this runs on the pipeline's video task.
  auto outcome = ready_rx.recv_blocking_for(kReadyLimit);
  if (!outcome) {
    // The thread is left to end by itself (it is detached with its handle).
    if (outcome.error() == rt::OneshotError::Closed) return fail(profile_->start_failure);
    return std::unexpected(
        Error(fmt::format("{} did not report its start within 5s", profile_->name), ErrorKind::TimedOut));
  }
  if (!*outcome) return std::unexpected(outcome->error());
  encoder_tx_.emplace(std::move(tx));
  encoder_ = std::move(encoder);
  publisher_ = std::move(publisher);
  encoder_thread_.emplace(std::move(*thread));
  started_ = true;
  rix::log::info(kLogTarget, profile_->start_message, {{"path", output_dir_.string()}});
  return {};
}

Status FragmentedM4SMuxerBase::send_video_frame(media_frame::Frame frame, Duration timestamp) {
  auto adjusted = pause_.adjust(timestamp);
  if (!adjusted) return std::unexpected(adjusted.error());
  if (!*adjusted) return {};                // paused: neither sent nor dropped
  if (started_ && !encoder_tx_) return {};  // after finish
  if (!started_) RIX_TRY(start_encoder());
  auto sent = encoder_tx_->try_send(M4SFrameItem{false, std::move(frame), **adjusted});
  if (sent) {
    stats_.record_frame();
    return {};
  }
  if (sent.error().is_full()) {
    stats_.record_drop();
    return {};
  }
  return fail(profile_->send_failure);
}

void FragmentedM4SMuxerBase::stop() {
  if (encoder_tx_)
    send_stop_marker(*encoder_tx_, M4SFrameItem::end_of_stream(), kLogTarget, profile_->stop_closed,
                     profile_->stop_still_full);
}

Result<Status> FragmentedM4SMuxerBase::finish(Duration /*final_timestamp*/) {
  auto tx = std::exchange(encoder_tx_, std::nullopt);
  auto encoder = std::exchange(encoder_, nullptr);
  auto thread = std::exchange(encoder_thread_, std::nullopt);
  if (!tx) return Status{};

  const auto marker = send_marker_within(*tx, M4SFrameItem::end_of_stream(), kMarkerLimit);
  if (marker.kind == MarkerOutcome::Kind::Closed)
    rix::log::trace(kLogTarget,
                    fmt::format("{} channel already closed during finish: {}", profile_->name, marker.error));
  if (marker.kind == MarkerOutcome::Kind::StillFull)
    rix::log::warn(kLogTarget,
                   fmt::format("{} channel still full at finish; not delivering the marker", profile_->name));
  tx.reset();  // the thread also ends when the channel closes

  std::optional<Error> thread_error;
  if (thread) {
    auto joined = join_worker_with_timeout(std::move(*thread), kJoinLimit, profile_->name);
    if (!joined && joined.error().kind() == ErrorKind::TimedOut) return Status(std::unexpected(joined.error()));
    if (!joined) thread_error = joined.error();
  }
  std::optional<Error> finish_error;
  if (encoder) {
    auto guard = encoder->lock();
    if (guard.poisoned()) {
      finish_error =
          Error(fmt::format("{}: encoder mutex poisoned - recording may be corrupt or incomplete", profile_->name));
    } else if (auto finished = guard->finish(); !finished) {
      finish_error = Error(fmt::format("{}: {}", profile_->finish_context, finished.error().display()));
    }
  }
  if (thread_error && finish_error) return Status(failf("{}; {}", thread_error->display(), finish_error->display()));
  if (thread_error) return Status(std::unexpected(*thread_error));
  if (finish_error) return Status(std::unexpected(*finish_error));
  return Status{};
}

}  // namespace rix::recording::output_pipeline::macos_fragmented_m4s
