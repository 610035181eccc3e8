#include "rix/recording/output_pipeline/ffmpeg/audio_muxers.h"

#include <fmt/format.h>

#include "rix/fragment_manifest/writers.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/rt/runtime.h"

namespace rix::recording {

namespace {
// The timestamp to use, nothing while paused, or the pause state's error.
Result<std::optional<timestamp::Duration>> adjusted(const std::optional<SharedPauseState>& pause,
                                                    timestamp::Duration ts) {
  if (!pause) return std::optional(ts);
  return pause->adjust(ts);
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
  auto open = rt::spawn_blocking([path, info = *audio]() -> Result<std::unique_ptr<File>> {
    auto file = File::init(path, info);
    if (!file) return std::unexpected(Error(file.error().display()));
    return std::make_unique<File>(std::move(*file));
  });
  auto join = open.join();
  auto opened = co_await std::move(join);
  if (!opened) co_return std::unexpected(opened.error().to_error());
  if (!*opened) co_return std::unexpected(opened->error());
  std::optional<SharedPauseState> pause;
  if (config.with_pause_state) pause.emplace(pause_flag);
  co_return FragmentedAudioMuxer(std::move(**opened), std::move(pause));
}

Status FragmentedAudioMuxer::send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp) {
  auto ts = adjusted(pause_, timestamp);
  if (!ts) return std::unexpected(ts.error());
  if (!*ts) return {};  // paused: the frame is freed
  auto queued = file_->queue_frame(std::move(frame), **ts);
  if (!queued) return std::unexpected(Error(queued.error().display()));
  return {};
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
  auto open = rt::spawn_blocking(
      [path, info = *audio, duration = config.segment_duration, publisher]() -> Result<std::unique_ptr<Encoder>> {
        auto encoder = Encoder::init(path, info, duration, publisher);
        if (!encoder) return std::unexpected(Error(encoder.error().display()));
        return std::make_unique<Encoder>(std::move(*encoder));
      });
  auto join = open.join();
  auto opened = co_await std::move(join);
  if (!opened) co_return std::unexpected(opened.error().to_error());
  if (!*opened) co_return std::unexpected(opened->error());
  std::optional<SharedPauseState> pause;
  if (config.with_pause_state) pause.emplace(pause_flag);
  co_return DashSegmentedAudioMuxer(std::move(**opened), std::move(publisher), std::move(pause));
}

Status DashSegmentedAudioMuxer::send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp) {
  auto ts = adjusted(pause_, timestamp);
  if (!ts) return std::unexpected(ts.error());
  if (!*ts) return {};
  auto queued = encoder_->queue_frame(std::move(frame), **ts);
  if (!queued) return std::unexpected(Error(queued.error().display()));
  return {};
}

Result<Status> DashSegmentedAudioMuxer::finish(timestamp::Duration) {
  if (std::exchange(finished_, true)) return Status();
  auto done = encoder_->finish();
  if (!done) return std::unexpected(Error(fmt::format("Failed to finish audio segments: {}", done.error().display())));
  return Status();
}

}  // namespace rix::recording
