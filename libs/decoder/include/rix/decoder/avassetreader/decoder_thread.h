#pragma once
// The asset-reader decoder thread of one recorded video: a plain thread that
// probes the video, reports readiness and then answers frame requests by time
// from its frame cache and a pool of forward-only readers opened on demand
// and closed after 250 ms without a request.

#include <expected>
#include <filesystem>
#include <string>

#include "rix/decoder/avassetreader/reader_pool.h"
#include "rix/decoder/decoder_message.h"
#include "rix/rt/channel.h"

namespace rix::decoder::avassetreader {

using ReadySender = rt::OneshotSender<std::expected<DecoderReady, std::string>>;

class AVAssetReaderDecoder {
 public:
  // Starts the detached thread. `fps` is the stream's frame rate (not
  // rounded: 29.97 fps numbers its frames at 29.97); `name` is unused.
  static void spawn(const std::string& name, std::filesystem::path path, double fps,
                    rt::Receiver<VideoDecoderMessage> requests, ReadySender ready, ReaderOptions options = {});

  // The thread's body; returns when the request channel closes or the
  // start fails.
  static void run_decoder_loop(const std::filesystem::path& path, double fps,
                               rt::Receiver<VideoDecoderMessage> requests, ReadySender ready,
                               const ReaderOptions& options = {});
};

}  // namespace rix::decoder::avassetreader
