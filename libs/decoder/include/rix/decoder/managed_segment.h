#pragma once
// The managed decoders of one recording segment being finalised: the screen
// decoder and, when recorded, the camera decoder, started together, with one
// terminal error for the pair (the first failure of either, kept), the stop
// handles, and an asynchronous wait for that error.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "rix/decoder/managed_decoder.h"

namespace rix::decoder {

struct ManagedSegmentError {
  enum class Source : std::uint8_t { Message, Screen, Camera };
  Source source = Source::Message;
  std::string message;                     // Message
  std::optional<ManagedVideoError> video;  // Screen, Camera
  std::string display() const;
  friend bool operator==(const ManagedSegmentError&, const ManagedSegmentError&) = default;
};

struct ManagedTrackToPlay {
  ManagedVideoTrackInput input;
  double start_offset = 0.0;
  double fps = 30.0;
};

class ManagedRecordingSegmentDecoders {
 public:
  // Start failures become the terminal error (a failed camera start cancels
  // the screen decoder).
  static std::shared_ptr<ManagedRecordingSegmentDecoders> spawn(std::size_t segment_index, ManagedTrackToPlay screen,
                                                                std::optional<ManagedTrackToPlay> camera,
                                                                bool hw_accel);
  ManagedSegmentError fail(ManagedSegmentError error);
  std::optional<ManagedSegmentError> terminal_error();
  std::pair<std::optional<ManagedVideoStopHandle>, std::optional<ManagedVideoStopHandle>> stop_handles() const;
  std::optional<ManagedVideoDecoder>& screen() { return screen_; }
  std::optional<ManagedVideoDecoder>& camera() { return camera_; }
  std::size_t segment_index() const { return segment_index_; }

 private:
  std::size_t segment_index_ = 0;
  std::optional<ManagedVideoDecoder> screen_;
  std::optional<ManagedVideoDecoder> camera_;
  std::optional<ManagedVideoStopHandle> screen_stop_;
  std::optional<ManagedVideoStopHandle> camera_stop_;
  std::mutex mutex_;
  std::optional<ManagedSegmentError> terminal_;
};

// Completes with the terminal error once either decoder has failed.
asio::awaitable<ManagedSegmentError> wait_for_terminal_error(std::shared_ptr<ManagedRecordingSegmentDecoders> d);

}  // namespace rix::decoder
