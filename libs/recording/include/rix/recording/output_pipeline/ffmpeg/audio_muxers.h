#pragma once
// The fragmented audio muxers of a pipeline: one audio track as a
// fragmented M4A file (FragmentedAudioMuxer) or as DASH segments with a
// manifest (DashSegmentedAudioMuxer). Both take frames already stamped by
// the audio mux task; given a pause state they pass each timestamp through
// it and drop frames while paused. Opening the encoder runs on a blocking
// thread; the output folder is created 0700.

#include <filesystem>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "rix/enc_ffmpeg/mux/dash_audio.h"
#include "rix/enc_ffmpeg/mux/fragmented_audio.h"
#include "rix/fragment_manifest/publisher.h"
#include "rix/recording/output_pipeline/core/pipeline.h"

namespace rix::recording {

class FragmentedAudioMuxer {
 public:
  struct Config {
    // Pass timestamps through a pause state over the pipeline's flag.
    bool with_pause_state = false;
  };

  static asio::awaitable<Result<FragmentedAudioMuxer>> setup(Config config, std::filesystem::path path,
                                                             std::optional<media_info::VideoInfo> video,
                                                             std::optional<media_info::AudioInfo> audio,
                                                             PauseFlag pause_flag, TaskPool& pool);
  void set_health_sender(HealthSender) {}
  void stop() {}
  Result<Status> finish(timestamp::Duration end);
  Status send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp);

  const std::filesystem::path& path() const { return file_->path(); }

 private:
  FragmentedAudioMuxer(std::unique_ptr<enc_ffmpeg::mux::fragmented_audio::FragmentedAudioFile> file,
                       std::optional<SharedPauseState> pause)
      : file_(std::move(file)), pause_(std::move(pause)) {}
  std::unique_ptr<enc_ffmpeg::mux::fragmented_audio::FragmentedAudioFile> file_;
  std::optional<SharedPauseState> pause_;
  bool finished_ = false;
};

class DashSegmentedAudioMuxer {
 public:
  struct Config {
    timestamp::Duration segment_duration = timestamp::Duration::from_secs(2);
    std::optional<fragment_manifest::SegmentSender> segment_sender;
    bool with_pause_state = false;
  };

  // `path` is the output folder.
  static asio::awaitable<Result<DashSegmentedAudioMuxer>> setup(Config config, std::filesystem::path path,
                                                                std::optional<media_info::VideoInfo> video,
                                                                std::optional<media_info::AudioInfo> audio,
                                                                PauseFlag pause_flag, TaskPool& pool);
  void set_health_sender(HealthSender) {}
  void stop() {}
  Result<Status> finish(timestamp::Duration end);
  Status send_audio_frame(media_info::FramePtr frame, timestamp::Duration timestamp);

  const std::shared_ptr<fragment_manifest::SegmentPublisher>& publisher() const { return publisher_; }

 private:
  DashSegmentedAudioMuxer(std::unique_ptr<enc_ffmpeg::mux::dash_audio::DashAudioSegmentEncoder> encoder,
                          std::shared_ptr<fragment_manifest::SegmentPublisher> publisher,
                          std::optional<SharedPauseState> pause)
      : encoder_(std::move(encoder)), publisher_(std::move(publisher)), pause_(std::move(pause)) {}
  std::unique_ptr<enc_ffmpeg::mux::dash_audio::DashAudioSegmentEncoder> encoder_;
  std::shared_ptr<fragment_manifest::SegmentPublisher> publisher_;
  std::optional<SharedPauseState> pause_;
  bool finished_ = false;
};

}  // namespace rix::recording
