#pragma once
// Synthetic sources and a recording muxer for the pipeline tests: frames and
// audio generated in memory at a real rate, no X or audio server. The muxer
// keeps what it is handed (timestamps, calls) so that a test can check the
// pipeline's timing; the tests of real files use the FFmpeg muxers.

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rix/recording/output_pipeline/core/pipeline_build.h"

namespace rix::recording::testing {

using namespace std::chrono_literals;

struct GeneratedVideoConfig {
  int fps = 30;
  int width = 64;
  int height = 48;
  bool fail_start = false;
  bool hang_start = false;
  bool hang_stop = false;
  // After `burst_after` frames: a stall of `stall`, then `burst` frames
  // delivered at once with one capture instant (bunched after a stall).
  int burst_after = -1;
  std::chrono::milliseconds stall{0};
  int burst = 0;
  // Frames made before the source goes quiet (it stays running); -1: no end.
  int max_frames = -1;
};

// Generates NV12 frames at `fps` on its own thread, stamped with the
// monotonic clock when made; sends without waiting (a full channel drops).
class GeneratedVideoSource {
 public:
  using Config = GeneratedVideoConfig;
  explicit GeneratedVideoSource(Config c) : config_(c) {}
  ~GeneratedVideoSource() { halt(); }

  static asio::awaitable<Result<std::shared_ptr<GeneratedVideoSource>>> setup(Config config, SetupCtx& ctx) {
    (void)ctx;
    co_return std::make_shared<GeneratedVideoSource>(config);
  }
  media_info::VideoInfo video_info() const {
    return {AV_PIX_FMT_NV12,
            static_cast<std::uint32_t>(config_.width),
            static_cast<std::uint32_t>(config_.height),
            {1, 1'000'000},
            {config_.fps, 1}};
  }
  asio::awaitable<Status> start(VideoFrameSender tx) { return start_impl(config_, state_, std::move(tx)); }
  asio::awaitable<Status> stop() { return stop_impl(config_, state_); }

  std::uint64_t sent() const { return state_->sent.load(); }

 private:
  struct State {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread thread;
  };
  void halt() {
    state_->running = false;
    if (state_->thread.joinable()) state_->thread.join();
  }
  static asio::awaitable<Status> start_impl(Config config, std::shared_ptr<State> state, VideoFrameSender tx) {
    if (config.fail_start) co_return fail("camera unplugged");
    if (config.hang_start) {
      auto forever = rt::sleep(1h);
      co_await std::move(forever);
    }
    state->running = true;
    state->thread = std::thread([config, state, tx = std::move(tx)]() mutable {
      const auto period = std::chrono::nanoseconds(1'000'000'000 / config.fps);
      auto next = std::chrono::steady_clock::now();
      int made = 0;
      while (state->running) {
        if (config.max_frames >= 0 && made >= config.max_frames) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        if (made == config.burst_after) {
          std::this_thread::sleep_for(config.stall);
          const auto bunched = timestamp::Instant::now();
          for (int i = 0; i < config.burst; ++i) {
            auto frame = media_frame::Frame::allocate(AV_PIX_FMT_NV12, config.width, config.height);
            if (frame && tx.try_send(CapturedVideoFrame{std::move(*frame), bunched})) ++state->sent;
          }
          next = std::chrono::steady_clock::now();
        }
        ++made;
        auto frame = media_frame::Frame::allocate(AV_PIX_FMT_NV12, config.width, config.height);
        if (frame) {
          // Mid-grey, so that the encoder sees defined pixels.
          for (int p = 0; p < 2; ++p)
            std::memset(frame->av()->data[p], 128,
                        static_cast<std::size_t>(frame->av()->linesize[p]) *
                            static_cast<std::size_t>(p == 0 ? config.height : config.height / 2));
          if (tx.try_send(CapturedVideoFrame{std::move(*frame), timestamp::Instant::now()})) ++state->sent;
        }
        next += period;
        std::this_thread::sleep_until(next);
      }
      // The sender goes with the thread.
    });
    co_return Status();
  }
  static asio::awaitable<Status> stop_impl(Config config, std::shared_ptr<State> state) {
    state->running = false;
    if (config.hang_stop) {
      auto forever = rt::sleep(1h);
      co_await std::move(forever);
    }
    if (state->thread.joinable()) {
      auto join = rt::spawn_blocking([state] { state->thread.join(); });
      auto joined = join.join();
      co_await std::move(joined);
    }
    co_return Status();
  }
  Config config_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the recording muxer saw.
struct MuxerLog {
  std::mutex mutex;
  std::vector<timestamp::Duration> video;
  std::vector<timestamp::Duration> audio;
  std::vector<int> audio_samples;
  int stops = 0;
  int finishes = 0;
  std::optional<timestamp::Duration> final_timestamp;
};

struct RecordingMuxerConfig {
  std::shared_ptr<MuxerLog> log = std::make_shared<MuxerLog>();
  std::chrono::milliseconds finish_delay{0};
  bool hang_stop = false;
  int fail_video_after = -1;          // refuse frames after this many
  std::optional<Error> finish_error;  // the file was not completed
};

// A muxer that keeps timestamps instead of writing a file.
class RecordingMuxer {
 public:
  using Config = RecordingMuxerConfig;
  explicit RecordingMuxer(Config c) : config_(std::move(c)) {}
  static asio::awaitable<Result<RecordingMuxer>> setup(Config config, std::filesystem::path,
                                                       std::optional<media_info::VideoInfo>,
                                                       std::optional<media_info::AudioInfo>, PauseFlag, TaskPool&) {
    co_return RecordingMuxer(std::move(config));
  }
  void set_health_sender(HealthSender) {}
  void stop() {
    {
      std::lock_guard lock(config_.log->mutex);
      ++config_.log->stops;
    }
    if (config_.hang_stop) std::this_thread::sleep_for(1h);
  }
  Result<Status> finish(timestamp::Duration ts) {
    std::this_thread::sleep_for(config_.finish_delay);
    std::lock_guard lock(config_.log->mutex);
    if (config_.log->finishes++ > 0) return Status();
    config_.log->final_timestamp = ts;
    if (config_.finish_error) return std::unexpected(*config_.finish_error);
    return Status();
  }
  Status send_video_frame(media_frame::Frame, timestamp::Duration ts) {
    std::lock_guard lock(config_.log->mutex);
    if (config_.fail_video_after >= 0 &&
        config_.log->video.size() >= static_cast<std::size_t>(config_.fail_video_after))
      return fail("encoder gone");
    config_.log->video.push_back(ts);
    return {};
  }
  Status send_audio_frame(media_info::FramePtr frame, timestamp::Duration ts) {
    std::lock_guard lock(config_.log->mutex);
    config_.log->audio.push_back(ts);
    config_.log->audio_samples.push_back(frame->nb_samples);
    return {};
  }

 private:
  Config config_;
};

// Audio in 10 ms frames of float stereo at 48 kHz, sent at the real rate on
// a thread, stamped with the monotonic clock; `gap_after` frames are
// followed by a silence of the device (`gap` long) with no frames.
struct GeneratedAudio {
  static media_info::AudioInfo info() {
    media_info::AudioInfo i;
    i.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Planar};
    i.sample_rate = 48000;
    i.channels = 2;
    i.time_base = {1, 48000};
    i.buffer_size = 480;
    return i;
  }
  // Runs until `frames` frames were sent, then drops the sender.
  static std::thread run(AudioFrameSender tx, int frames, int gap_after = -1,
                         std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    return std::thread([tx = std::move(tx), frames, gap_after, gap]() mutable {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) {
        if (i == gap_after) {
          next += gap;
          std::this_thread::sleep_until(next);
        }
        auto frame = create_silence_frame(info(), 480);
        if (frame) {
          auto* l = reinterpret_cast<float*>((*frame)->extended_data[0]);
          for (int s = 0; s < 480; ++s) l[s] = 0.25f;
          (void)tx.send_blocking(CapturedAudioFrame{std::move(*frame), timestamp::Instant::now()});
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
};

}  // namespace rix::recording::testing
