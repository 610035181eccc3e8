#pragma once
// The system audio of a screen recording as an audio source of the
// pipeline. Its frames come from the screen stream's callbacks through a
// channel (the stream records the default sink's monitor while it runs);
// set-up forwards that channel into the pipeline's audio path, starts the
// "system-audio" task, which watches the errors that end the stream, and the
// system-audio statistics.
//
// The task only waits: the screen source's monitor restarts the stream (the
// audio with it). A user stop ends the pipeline; the first three system
// stops are waited out (3 s each); the fourth ends the audio track with the
// display-unavailable message; any other error ends it with its text.

#include <atomic>
#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/recording/sources/screen_capture/macos/stream.h"

namespace rix::recording::sources::screen_capture::macos {

struct SystemAudioSupervision {
  rt::CancellationToken token;  // a child of the source's stop token
  rt::BroadcastReceiver<tvk::StreamError> stop_errors;
  std::shared_ptr<std::atomic<bool>> started;  // the stream's started flag
  std::shared_ptr<std::atomic<bool>> shared_cell;
  rt::CancellationToken pipeline_stop;
  std::chrono::steady_clock::duration wait_after_stop = std::chrono::seconds(3);
};

// The "system-audio" task body.
asio::awaitable<Status> supervise_system_audio(SystemAudioSupervision in);

class SystemAudioSource {
 public:
  SystemAudioSource(AudioFrameReceiver frames, StreamPair stream, rt::BroadcastReceiver<tvk::StreamError> stop_errors,
                    std::shared_ptr<SystemAudioCounters> counters)
      : frames_(std::move(frames)),
        stream_(std::move(stream)),
        stop_errors_(std::move(stop_errors)),
        counters_(std::move(counters)) {}

  media_info::AudioInfo info() const { return system_audio_info(); }
  // Shortens the wait after a system stop (tests).
  void set_wait_after_stop(std::chrono::steady_clock::duration d) { wait_after_stop_ = d; }

  // The pipeline's set-up of this source; its stop cancels the source's
  // stop token (ending the task and the statistics).
  static asio::awaitable<Result<ErasedAudioSource>> setup(SystemAudioSource source, AudioFrameSender pipeline_tx,
                                                          SetupCtx& ctx);
  // The source as the builder's audio-source list takes it.
  AudioSourceBox boxed() &&;

 private:
  AudioFrameReceiver frames_;
  StreamPair stream_;
  rt::BroadcastReceiver<tvk::StreamError> stop_errors_;
  std::shared_ptr<SystemAudioCounters> counters_;
  std::chrono::steady_clock::duration wait_after_stop_ = std::chrono::seconds(3);
};

}  // namespace rix::recording::sources::screen_capture::macos
