#pragma once
// The asset-reader decoder thread of one recorded video: a plain thread that
// probes the video, reports readiness and then answers frame requests by time
// from its frame cache and a pool of forward-only readers opened on demand
// and closed after 250 ms without a request.

#include <expected>
#include <filesystem>
#include <string>

#include "rix/decoder/avassetreader/reader_pool.h"
#include "rix/decoder/decoder_handle.h"
#include "rix/decoder/messages.h"

namespace rix::decoder::avassetreader {

class AVAssetReaderDecoder {
 public:
  // Starts the detached thread. `fps` is the stream's frame rate (not
  // rounded: 29.97 fps numbers its frames at 29.97); `name` is unused.
  static void spawn(const std::string& name, std::filesystem::path path, double fps, RequestReceiver requests,
                    ReadySender ready, ReaderOptions options = {});

  // The thread's body; returns when the request channel closes or the
  // start fails.
  static void run_decoder_loop(const std::filesystem::path& path, double fps, RequestReceiver requests,
                               ReadySender ready, const ReaderOptions& options = {});
};

// The spawner the decoder start plugs in to try this decoder first.
AssetReaderSpawner asset_reader_spawner(ReaderOptions options = {});

}  // namespace rix::decoder::avassetreader
