#include "rix/recording/output_pipeline/oop_fragmented_m4s/muxer.h"

#include <chrono>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/output_pipeline/bounded_send.h"
#include "rix/recording/output_pipeline/oop_muxer/binary.h"
#include "rix/rt/oneshot.h"

namespace rix::recording::output_pipeline::oop_fragmented_m4s {
namespace fs = std::filesystem;
using timestamp::Duration;

namespace {

constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kMarkerLimit = std::chrono::seconds(5);
const Duration kJoinLimit = Duration::from_secs(10);

}  // namespace

Result<OutOfProcessFragmentedM4SMuxer> OutOfProcessFragmentedM4SMuxer::create(
    Config config, fs::path output_dir, std::optional<media_info::VideoInfo> video_info, PauseFlag pause) {
  if (!video_info) return fail("invariant: video config expected for OOP muxer");
  RIX_TRY(macos_fragmented_m4s::create_segments_folder(output_dir, "Failed to create OOP segments directory: "));
  // A pause state shared with the recording's other tracks wins over one of
  // the muxer's own.
  SharedPauseState pause_state =
      config.shared_pause_state ? *config.shared_pause_state : SharedPauseState(std::move(pause));
  return OutOfProcessFragmentedM4SMuxer(std::move(config), std::move(output_dir), *video_info, std::move(pause_state));
}

OutOfProcessFragmentedM4SMuxer::OutOfProcessFragmentedM4SMuxer(Config config, fs::path output_dir,
                                                               media_info::VideoInfo video_info, SharedPauseState pause)
    : config_(std::move(config)),
      output_dir_(std::move(output_dir)),
      video_info_(video_info),
      pause_(std::move(pause)),
      stats_(health_, kDropSource,
             {kLogTarget, "OOP M4S muxer frame drop rate exceeds 5% threshold", "OOP M4S muxer frame stats"}) {}

Status OutOfProcessFragmentedM4SMuxer::start_encoder() {
  const std::size_t buffer_size = macos_fragmented_m4s::muxer_buffer_size();
  rix::log::debug(kLogTarget, "OOP M4S muxer encoder channel buffer size", {{"buffer_size", buffer_size}});
  auto bin_path = oop_muxer::resolve_muxer_binary();
  if (!bin_path) return std::unexpected(bin_path.error().context("rix-muxer binary not found for OOP muxer"));

  auto [tx, rx] = rt::exact_channel<FrameItem>(buffer_size);
  auto [ready_tx, ready_rx] = rt::oneshot<Status>();
  auto state = std::make_shared<OopEncoderThreadState>();
  auto setup = std::make_shared<OopEncoderThreadSetup>(OopEncoderThreadSetup{
      std::move(ready_tx), std::move(rx), config_.segment_tx, output_dir_, std::move(*bin_path),
      config_.segment_duration, health_, config_.output_size, video_info_, config_.bpp, config_.preset,
      config_.respawn_budget, config_.limits, config_.free_bytes, config_.encoders, state});
  auto thread = WorkerHandle::spawn(kThreadName, [setup]() { return run_oop_encoder_thread(std::move(*setup)); });
  if (!thread) return std::unexpected(thread.error());
  // Bounded: this runs on the pipeline's video task (the wait covers the
  // encoder's opening and the child's start).
  auto outcome = ready_rx.recv_blocking_for(kReadyLimit);
  if (!outcome) {
    // The thread is left to end by itself (detached with its handle).
    if (outcome.error() == rt::OneshotError::Closed) return fail("OOP M4S encoder thread ended unexpectedly");
    return std::unexpected(Error("OOP M4S encoder thread did not report its start within 10s", ErrorKind::TimedOut));
  }
  if (!*outcome) return std::unexpected(outcome->error());
  encoder_tx_.emplace(std::move(tx));
  encoder_thread_.emplace(std::move(*thread));
  thread_state_ = std::move(state);
  started_ = true;
  rix::log::info(kLogTarget, "Started OOP M4S fragmented video encoder subprocess", {{"path", output_dir_.string()}});
  return {};
}

Status OutOfProcessFragmentedM4SMuxer::send_video_frame(media_frame::Frame frame, Duration timestamp) {
  auto adjusted = pause_.adjust(timestamp);
  if (!adjusted) return std::unexpected(adjusted.error());
  if (!*adjusted) return {};                // paused: neither sent nor dropped
  if (started_ && !encoder_tx_) return {};  // after finish
  if (!started_) RIX_TRY(start_encoder());
  auto sent = encoder_tx_->try_send(FrameItem{false, std::move(frame), **adjusted});
  if (sent) {
    stats_.record_frame();
    return {};
  }
  if (sent.error().is_full()) {
    stats_.record_drop();
    return {};
  }
  return fail("OOP M4S encoder channel disconnected");
}

void OutOfProcessFragmentedM4SMuxer::stop() {
  if (encoder_tx_)
    send_stop_marker(*encoder_tx_, FrameItem::end_of_stream(), kLogTarget,
                     "OOP M4S encoder channel closed during stop retry",
                     "OOP M4S encoder channel still full after retries, finish() will deliver sentinel");
}

Result<Status> OutOfProcessFragmentedM4SMuxer::finish(Duration /*final_timestamp*/) {
  auto tx = std::exchange(encoder_tx_, std::nullopt);
  auto thread = std::exchange(encoder_thread_, std::nullopt);
  if (!tx) return Status{};
  // Bounded where the design waits for room without end: a thread stuck in
  // a child write must not hold the pipeline's muxer lock for ever.
  const auto marker = send_marker_within(*tx, FrameItem::end_of_stream(), kMarkerLimit);
  if (marker.kind == MarkerOutcome::Kind::Closed)
    rix::log::trace(kLogTarget, fmt::format("OOP encoder channel already closed during finish: {}", marker.error));
  if (marker.kind == MarkerOutcome::Kind::StillFull)
    rix::log::warn(kLogTarget, "OOP encoder channel still full at finish; not delivering the marker");
  tx.reset();  // the thread also ends when the channel closes
  if (!thread) return Status{};
  auto joined = join_worker_with_timeout(std::move(*thread), kJoinLimit, "OOP encoder");
  if (joined) return Status{};
  // The child was reaped but its output is unusable (crash, full disk): the
  // fragments written so far stay, the recording goes on to finish.
  if (thread_state_ && thread_state_->finish_reaped.load()) return Status(std::unexpected(joined.error()));
  return std::unexpected(joined.error());
}

}  // namespace rix::recording::output_pipeline::oop_fragmented_m4s
