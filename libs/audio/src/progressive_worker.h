#pragma once
// The decoding side of progressive audio, shared by the blocking-pool worker
// and the managed decode thread: channel set-up, the chunk loop and the final
// publication.

#include <expected>
#include <string>

#include "rix/audio/progressive.h"
#include "rix/audio/streaming.h"

namespace rix::audio::detail {

struct ProgressiveSenders {
  rt::WatchSender<ProgressiveSnapshot> progress;
  rt::WatchSender<ProgressiveStatus> status;
};

struct LoadingParts {
  ProgressiveAudio audio;
  ProgressiveSenders senders;
  SharedChunkStore store;
};

// Fresh channels (Loading) and an empty store with a fresh voice-profile cell.
LoadingParts start_loading();

// "{stage} / {message} / next={position}".
std::string stream_error_text(const AudioStreamError& e);

// Reads the stream into the store chunk by chunk, publishing a snapshot after
// each, until the end of the stream; the decoded source or the error text.
std::expected<DecodedAudioPtr, std::string> load_chunks(AudioStream& stream, Mutex<ChunkStore>& store,
                                                        rt::WatchSender<ProgressiveSnapshot>& progress);

// Publishes the final snapshot and status and closes both channels. On
// failure (`message` complete as given) the store's chunks are released;
// windows already handed out keep theirs.
void publish_final(std::expected<DecodedAudioPtr, std::string> result, Mutex<ChunkStore>& store,
                   ProgressiveSenders senders);

}  // namespace rix::audio::detail
