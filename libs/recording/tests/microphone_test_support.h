#pragma once
// Shared by the microphone feed tests: a feed on a runtime, consumers, the
// worker threads alive, and sources of the test's own on a PulseAudio server.

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "rix/recording/feeds/microphone/feed.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/pulse_server.h"

namespace rix::recording::feeds::microphone::testing {

using namespace std::chrono_literals;

// Threads of this process whose name starts with "microphone-inp" (the OS
// keeps 15 characters of "microphone-input-{}").
inline int worker_threads() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("microphone-inp", 0) == 0) ++n;
  }
  ::closedir(dir);
  return n;
}

// Waits until no worker thread is left; false after `limit`.
inline bool workers_gone(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (worker_threads() > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until exactly `n` worker threads are alive; false after `limit`.
inline bool workers_settle_at(int n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (worker_threads() != n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A feed actor on its own runtime, with its error channel.
struct FeedHarness {
  rt::Runtime runtime;
  rt::Receiver<Error> errors;
  rt::ActorRef<MicrophoneFeed> feed;

  explicit FeedHarness(MicrophoneFeed::Options options = {}) : FeedHarness(rt::unbounded_channel<Error>(), options) {}

  ~FeedHarness() {
    (void)feed.try_stop();
    feed.wait_for_stop_blocking();
  }

  std::expected<MicrophoneFeed::Readiness, SetInputError> set_input(const std::string& label) {
    return *feed.ask_blocking(SetInput{label, std::nullopt, feed});
  }
  // The selection's outcome (BuildStreamCrashed stands for "no answer").
  std::expected<StreamConfig, SetInputError> select(const std::string& label,
                                                    std::chrono::milliseconds limit = 8000ms) {
    auto readiness = set_input(label);
    if (!readiness) return std::unexpected(readiness.error());
    auto r = readiness->wait_blocking_for(limit);
    if (!r) return std::unexpected(SetInputError(SetInputError::Kind::BuildStreamCrashed, "no answer in time"));
    return *r;
  }
  MicrophoneFeed::View view() { return *feed.ask_blocking(Inspect{}); }
  rt::Receiver<MicrophoneSamples> consumer(std::size_t capacity = 256) {
    auto [tx, rx] = rt::channel<MicrophoneSamples>(capacity);
    (void)feed.ask_blocking(AddSender{std::move(tx)});
    return std::move(rx);
  }

 private:
  FeedHarness(std::pair<rt::Sender<Error>, rt::Receiver<Error>> channel, MicrophoneFeed::Options options)
      : errors(std::move(channel.second)),
        feed(rt::ActorRef<MicrophoneFeed>::spawn(runtime.handle(), MicrophoneFeed(channel.first, options),
                                                 "microphone-feed")) {}
};

// Interleaved 16-bit samples of one channel of the buffers.
inline std::vector<float> first_channel(const std::vector<MicrophoneSamples>& buffers) {
  std::vector<float> out;
  for (const auto& b : buffers) {
    if (b.sample_format != SampleFormat::I16 || b.channels == 0) continue;
    const auto* s = reinterpret_cast<const std::int16_t*>(b.data->data());
    const std::size_t n = b.data->size() / 2;
    for (std::size_t i = 0; i < n; i += b.channels) out.push_back(static_cast<float>(s[i]) / 32768.0f);
  }
  return out;
}

using rix::testing::TestMicrophone;
using rix::testing::tone_level;

// Receives what arrives within `limit`.
inline std::vector<MicrophoneSamples> collect(rt::Receiver<MicrophoneSamples>& rx, std::chrono::milliseconds limit) {
  std::vector<MicrophoneSamples> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    auto m = rx.recv_blocking_for(end - now);
    if (!m) {
      if (m.error() == rt::TryRecvError::Disconnected) break;
      continue;
    }
    out.push_back(std::move(*m));
  }
  return out;
}

// Collects half-second windows until one carries the tone (a busy machine may
// start the tone late); the last window, and whether the tone was heard.
inline std::pair<std::vector<MicrophoneSamples>, bool> until_tone(rt::Receiver<MicrophoneSamples>& rx, double frequency,
                                                                  std::uint32_t rate,
                                                                  std::chrono::milliseconds limit = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<MicrophoneSamples> window;
  while (std::chrono::steady_clock::now() < end) {
    window = collect(rx, 500ms);
    if (tone_level(first_channel(window), frequency, rate) > 0.3) return {std::move(window), true};
  }
  return {std::move(window), false};
}

}  // namespace rix::recording::feeds::microphone::testing
