#pragma once
// A decoder thread run on a thread of the test (joined at the end), with
// blocking frame requests.

// g++ 12 reports a false maybe-uninitialized inside the nested expected that
// the ready value's receive returns (as for other one-shot values in rt).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <optional>
#include <thread>

#include "rix/decoder/avassetreader/decoder_thread.h"
#include "rix/rt/channel.h"
#include "rix/rt/oneshot.h"

namespace rix::decoder::testing {

using avassetreader::AVAssetReaderDecoder;
using avassetreader::NumberedFrame;
using avassetreader::ReaderOptions;

class RunningDecoder {
 public:
  RunningDecoder(const std::filesystem::path& path, double fps, ReaderOptions options = {}) {
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    auto [ready_tx, ready_rx] = rt::oneshot<std::expected<DecoderReady, std::string>>();
    tx_.emplace(std::move(tx));
    thread_ = std::thread(
        [path, fps, options = std::move(options), rx = std::move(rx), ready_tx = std::move(ready_tx)]() mutable {
          AVAssetReaderDecoder::run_decoder_loop(path, fps, std::move(rx), std::move(ready_tx), options);
        });
    auto got = ready_rx.recv_blocking_for(std::chrono::seconds(30));
    if (got) ready = std::move(*got);
  }
  ~RunningDecoder() { stop(); }

  void stop() {
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }

  rt::OneshotReceiver<FrameReply> send(double time, std::uint32_t tolerance = 0,
                                       std::optional<std::uint32_t> frame_index = std::nullopt) {
    auto [reply, rx] = rt::oneshot<FrameReply>();
    (void)tx_->send_blocking(GetFrame{time, tolerance, std::move(reply), frame_index});
    return std::move(rx);
  }
  // The answer, or nothing when the reply was dropped.
  std::optional<NumberedFrame> get(double time, std::uint32_t tolerance = 0,
                                   std::optional<std::uint32_t> frame_index = std::nullopt) {
    auto rx = send(time, tolerance, frame_index);
    auto got = rx.recv_blocking_for(std::chrono::seconds(20));
    if (!got) return std::nullopt;
    return NumberedFrame{std::move(got->first), got->second};
  }
  rt::Sender<VideoDecoderMessage> sender() const { return *tx_; }

  std::expected<DecoderReady, std::string> ready = std::unexpected(std::string("no ready value"));

 private:
  std::optional<rt::Sender<VideoDecoderMessage>> tx_;
  std::thread thread_;
};

}  // namespace rix::decoder::testing
