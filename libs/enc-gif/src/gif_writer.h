#pragma once
// The GIF encoder behind the wrapper: settings, the collector through which
// frames reach the writer thread, and the writer that quantises each frame to
// its own palette (libimagequant) and writes the animation (giflib).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"

namespace rix::enc_gif::detail {

struct GifSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t quality = 90;  // 1 to 100
  bool fast = false;
  bool repeat_forever = true;
  std::uint32_t frame_rate = 10;  // the delay of a lone last frame
};

// The encoder's own refusals ("quality must be between 1 and 100", ...).
Result<void, std::string> check_settings(const GifSettings& settings);

struct GifFrame {
  std::vector<std::uint8_t> rgba;  // width x height x 4, rows packed
  std::uint64_t index = 0;
  double presentation_time = 0;  // seconds
};

// Frames from the caller to the writer thread. Bounded, so a writer that
// falls behind holds the caller back instead of piling frames up in memory.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}
  // Refused once the writer has stopped (its error is reported at finish).
  Result<void, std::string> push(GifFrame frame);
  // The next frame, or none once the stream has ended and is drained.
  std::optional<GifFrame> pop();
  void close();           // the end of the frame stream (caller side)
  void writer_stopped();  // the writer will take no more frames

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<GifFrame> frames_;
  std::size_t capacity_;
  bool closed_ = false;
  bool stopped_ = false;
};

// Writes the frames the queue yields into the descriptor, until the stream
// ends. Frame delays come from the presentation times (centiseconds); frames
// closer than 2 cs to the one before are left out.
Result<void, std::string> write_gif(const GifSettings& settings, FrameQueue& frames, int fd);

}  // namespace rix::enc_gif::detail
