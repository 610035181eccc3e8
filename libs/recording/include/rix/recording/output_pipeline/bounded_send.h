#pragma once
// An end-of-stream marker handed to an encoder thread from stop or finish:
// it waits for room in the channel, but not for ever, since a thread that
// stopped taking items would otherwise hold the caller (and the pipeline's
// muxer lock with it) without end.

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace rix::recording::output_pipeline
