#pragma once
// An end-of-stream marker handed to an encoder thread from stop or finish:
// it waits for room in the channel, but not for ever, since a thread that
// stopped taking items would otherwise hold the caller (and the pipeline's
// muxer lock with it) without end.

#include <chrono>
#include <string>
#include <thread>

#include "rix/log/log.h"
#include "rix/rt/channel.h"

namespace rix::recording::output_pipeline {

struct MarkerOutcome {
  enum class Kind { Sent, Closed, StillFull };
  Kind kind = Kind::Sent;
  std::string error;  // the channel's text when closed
};

template <typename T>
MarkerOutcome send_marker_within(const rt::Sender<T>& tx, const T& marker, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto sent = tx.try_send(marker);
    if (sent) return {};
    if (!sent.error().is_full()) return {MarkerOutcome::Kind::Closed, sent.error().display()};
    if (std::chrono::steady_clock::now() >= deadline) return {MarkerOutcome::Kind::StillFull, {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The stop of an encoder channel: the end-of-stream marker is tried six
// times, 50 ms apart, without blocking. A closed channel on a retry logs
// `closed_trace`; a channel still full after the sixth try logs
// `still_full_warning` and leaves the marker to finish.
template <typename T>
void send_stop_marker(const rt::Sender<T>& tx, const T& marker, const char* log_target, const char* closed_trace,
                      const char* still_full_warning) {
  for (int attempt = 0; attempt <= 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sent = tx.try_send(marker);
    if (sent) return;
    if (!sent.error().is_full()) {
      if (attempt > 0) rix::log::trace(log_target, closed_trace);
      return;
    }
  }
  rix::log::warn(log_target, still_full_warning);
}

}  // namespace rix::recording::output_pipeline
