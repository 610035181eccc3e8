#include "rix/recording/output_pipeline/ffmpeg/audio_muxers.h"

#include <fmt/format.h>

#include "rix/fragment_manifest/writers.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/rt/runtime.h"

namespace rix::recording {

namespace {
// Hands the frame to `queue` at its timestamp, passed through the pause
// state when there is one; a paused frame is freed and the send succeeds.
template <typename Queue>
Status queue_adjusted(const std::optional<SharedPauseState>& pause, media_info::FramePtr frame,
                      timestamp::Duration timestamp, Queue queue) {
  auto ts = pause ? pause->adjust(timestamp) : Result<std::optional<timestamp::Duration>>(timestamp);
  if (!ts) return std::unexpected(ts.error());
  if (!*ts) return {};
  auto queued = queue(std::move(frame), **ts);
  if (!queued) return std::unexpected(Error(queued.error().display()));
  return {};
}

// Opens a writer on a blocking thread (opening an encoder may take long).
template <typename T, typename Open>
asio::awaitable<Result<std::unique_ptr<T>>> open_blocking(Open open) {
  auto job = rt::spawn_blocking([open = std::move(open)]() -> Result<std::unique_ptr<T>> {
    auto opened = open();
    if (!opened) return std::unexpected(Error(opened.error().display()));
    return std::make_unique<T>(std::move(*opened));
  });
  auto join = job.join();
  auto joined = co_await std::move(join);
  if (!joined) co_return std::unexpected(joined.error().to_error());
  co_return std::move(*joined);
}
}  // namespace

asio::awaitable<Result<FragmentedAudioMuxer>> FragmentedAudioMuxer::setup(Config config, std::filesystem::path path,
                                                                          std::optional<media_info::VideoInfo>,
                                                                          std::optional<media_info::AudioInfo> audio,
                                                                          PauseFlag pause_flag, TaskPool&) {
  if (!audio) co_return std::unexpected(Error("No audio configuration provided"));
  if (path.has_parent_path()) {
    auto made = pipeline_detail::create_private_dir(path.parent_path());
    if (!made) co_return std::unexpected(made.error().context("Failed to create audio output directory"));
  }
  using File = enc_ffmpeg::mux::fragmented_audio::FragmentedAudioFile;
  auto open = open_blocking<File>([path, info = *audio] { return File::init(path, info); });
  auto opened = co_await std::move(open);
  if (!opened) co_return std::unexpected(opened.error());
  std::optional<SharedPauseState> pause;
  if (config.with_pause_state) pause.emplace(pause_flag);
  co_return FragmentedAudioMuxer(std::move(*opened), std::move(pause));
}

Status FragmentedAudioMuxer::send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp) {
  return queue_adjusted(pause_, std::move(frame), timestamp, [this](media_info::FramePtr f, timestamp::Duration ts) {
    return file_->queue_frame(std::move(f), ts);
  });
}

Result<Status> FragmentedAudioMuxer::finish(timestamp::Duration) {
  if (std::exchange(finished_, true)) return Status();
  auto done = file_->finish();
  if (!done) return std::unexpected(Error(fmt::format("Failed to finish audio file: {}", done.error().display())));
  return Status();
}

asio::awaitable<Result<DashSegmentedAudioMuxer>> DashSegmentedAudioMuxer::setup(
    Config config, std::filesystem::path path, std::optional<media_info::VideoInfo>,
    std::optional<media_info::AudioInfo> audio, PauseFlag pause_flag, TaskPool&) {
  if (!audio) co_return std::unexpected(Error("No audio configuration provided"));
  auto made = pipeline_detail::create_private_dir(path);
  if (!made)
    co_return std::unexpected(
        made.error().context(fmt::format("Failed to create segments directory: {:?}", path.string())));
  auto publisher = fragment_manifest::audio_writer_publisher(path);
  if (config.segment_sender) publisher->set_sender(config.segment_sender);
  using Encoder = enc_ffmpeg::mux::dash_audio::DashAudioSegmentEncoder;
  auto open = open_blocking<Encoder>([path, info = *audio, duration = config.segment_duration, publisher] {
    return Encoder::init(path, info, duration, publisher);
  });
  auto opened = co_await std::move(open);
  if (!opened) co_return std::unexpected(opened.error());
  std::optional<SharedPauseState> pause;
  if (config.with_pause_state) pause.emplace(pause_flag);
  co_return DashSegmentedAudioMuxer(std::move(*opened), std::move(publisher), std::move(pause));
}

Status DashSegmentedAudioMuxer::send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp) {
  return queue_adjusted(pause_, std::move(frame), timestamp, [this](media_info::FramePtr f, timestamp::Duration ts) {
    return encoder_->queue_frame(std::move(f), ts);
  });
}

Result<Status> DashSegmentedAudioMuxer::finish(timestamp::Duration) {
  if (std::exchange(finished_, true)) return Status();
  auto done = encoder_->finish();
  if (!done) return std::unexpected(Error(fmt::format("Failed to finish audio segments: {}", done.error().display())));
  return Status();
}

}  // namespace rix::recording
